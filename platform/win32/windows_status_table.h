#pragma once

#include <cstdint>

namespace platform::win32 {

// The completion status for a Windows error as a completion routine or a
// failed call reports it. Windows hands completion routines NTSTATUS values,
// Wine hands them Win32 error codes: both forms of one failure give the same
// status here. Kept free of system headers so the table is tested on every
// platform.
std::uint32_t TranslateWindowsError(std::uint32_t code);

} // namespace platform::win32
