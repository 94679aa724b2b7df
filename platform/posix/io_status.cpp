// The one table that turns the system's errno values into the statuses that
// the client's close-reason table uses.

#include <cerrno>
#include <cstdint>

#include "platform/async_stream.h"
#include "platform/status_codes.h"

namespace platform {

namespace {

struct StatusEntry {
    int error;
    std::uint32_t status;
};

constexpr StatusEntry kStatusTable[] = {
    {ECONNRESET, kStatusConnectionReset},
    {EPIPE, kStatusPipeBroken},
    {ECANCELED, kStatusCancelled},
    {EBADF, kStatusInvalidHandle},
    {ENOTCONN, kStatusConnectionDisconnected},
    {ECONNABORTED, kStatusConnectionAborted},
    {ECONNREFUSED, kStatusConnectionRefused},
    {ETIMEDOUT, kStatusIoTimeout},
    {ENETUNREACH, kStatusNetworkUnreachable},
    {EHOSTUNREACH, kStatusHostUnreachable},
    {ENOMEM, kStatusInsufficientResources},
    {ENOBUFS, kStatusInsufficientResources},
    {EIO, kStatusIoDeviceError},
    {EACCES, kStatusAccessDenied},
    {EINVAL, kStatusInvalidParameter},
    {ENOENT, kStatusObjectNameNotFound},
    {EAGAIN, kStatusCantWait},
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
