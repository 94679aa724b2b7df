#pragma once

#include <cstdint>

namespace platform::win32 {

// The completion status for a Windows error as a completion routine or a
// failed call reports it. Windows hands completion routines NTSTATUS values,
// Wine hands them Win32 error codes: both forms of one failure give the same
// status here. Kept free of system headers so the table is tested on every
// platform.
std::uint32_t TranslateWindowsError(std::uint32_t code);

// The status of a write's completion that carried `carried` bytes. A write
// that reports success with fewer bytes sent is a link failure: the peer would
// take whatever is sent next as the rest of the message, so the stream must
// end. Anything else as TranslateWindowsError gives it.
std::uint32_t TranslateWriteCompletion(std::uint32_t code, std::uint64_t transferred, std::uint64_t carried);

} // namespace platform::win32
