// The one table that turns the system's errno values into the statuses that
// the client's close-reason table uses.

#include <cerrno>
#include <cstdint>

#include "platform/async_stream.h"

namespace platform {

namespace {

struct StatusEntry {
    int error;
    std::uint32_t status;
};

constexpr StatusEntry kStatusTable[] = {
    {ECONNRESET, 0xC000020Du},   // STATUS_CONNECTION_RESET
    {EPIPE, 0xC000014Bu},        // STATUS_PIPE_BROKEN
    {ECANCELED, 0xC0000120u},    // STATUS_CANCELLED
    {EBADF, 0xC0000008u},        // STATUS_INVALID_HANDLE
    {ENOTCONN, 0xC000020Cu},     // STATUS_CONNECTION_DISCONNECTED
    {ECONNABORTED, 0xC0000241u}, // STATUS_CONNECTION_ABORTED
    {ECONNREFUSED, 0xC0000236u}, // STATUS_CONNECTION_REFUSED
    {ETIMEDOUT, 0xC00000B5u},    // STATUS_IO_TIMEOUT
    {ENETUNREACH, 0xC000023Cu},  // STATUS_NETWORK_UNREACHABLE
    {EHOSTUNREACH, 0xC000023Du}, // STATUS_HOST_UNREACHABLE
    {ENOMEM, 0xC000009Au},       // STATUS_INSUFFICIENT_RESOURCES
    {ENOBUFS, 0xC000009Au},
    {EIO, 0xC0000185u},          // STATUS_IO_DEVICE_ERROR
    {EACCES, 0xC0000022u},       // STATUS_ACCESS_DENIED
    {EINVAL, 0xC000000Du},       // STATUS_INVALID_PARAMETER
    {ENOENT, 0xC0000034u},       // STATUS_OBJECT_NAME_NOT_FOUND
    {EAGAIN, 0xC00000D8u},       // STATUS_CANT_WAIT
};

} // namespace

std::uint32_t TranslateSystemError(std::uint32_t systemError) {
    if (systemError == 0) {
        return 0;
    }
    for (const StatusEntry& entry : kStatusTable) {
        if (static_cast<std::uint32_t>(entry.error) == systemError) {
            return entry.status;
        }
    }
    // No twin: an HRESULT of the facility Win32 kind, always negative. Only
    // for rare errors: for a common one the number would name a Windows error
    // that means something else.
    return 0x80070000u | (systemError & 0xFFFFu);
}

} // namespace platform
