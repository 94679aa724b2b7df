#include "platform/win32/windows_status_table.h"

#include <array>

#include "platform/status_codes.h"

namespace platform::win32 {

namespace {

struct Twin {
    std::uint32_t win32;
    std::uint32_t ntstatus;
};

// Win32 and Winsock codes with the NTSTATUS that Windows reports for the same
// failure (the inverse of the system's own NTSTATUS to Win32 mapping).
constexpr std::array<Twin, 30> kTwins{{
    {6, kStatusInvalidHandle},             // ERROR_INVALID_HANDLE: STATUS_INVALID_HANDLE
    {8, kStatusNoMemory},                  // ERROR_NOT_ENOUGH_MEMORY: STATUS_NO_MEMORY
    {59, kStatusUnexpectedNetworkError},   // ERROR_UNEXP_NET_ERR: STATUS_UNEXPECTED_NETWORK_ERROR
    {64, kStatusConnectionReset},          // ERROR_NETNAME_DELETED: STATUS_CONNECTION_RESET
    {87, kStatusInvalidParameter},         // ERROR_INVALID_PARAMETER: STATUS_INVALID_PARAMETER
    {109, kStatusPipeBroken},              // ERROR_BROKEN_PIPE: STATUS_PIPE_BROKEN
    {121, kStatusIoTimeout},               // ERROR_SEM_TIMEOUT: STATUS_IO_TIMEOUT
    {230, kStatusInvalidPipeState},        // ERROR_BAD_PIPE: STATUS_INVALID_PIPE_STATE
    {231, kStatusPipeBusy},                // ERROR_PIPE_BUSY: STATUS_PIPE_BUSY
    {232, kStatusPipeClosing},             // ERROR_NO_DATA: STATUS_PIPE_CLOSING
    {233, kStatusPipeDisconnected},        // ERROR_PIPE_NOT_CONNECTED: STATUS_PIPE_DISCONNECTED
    {234, kStatusBufferOverflow},          // ERROR_MORE_DATA: STATUS_BUFFER_OVERFLOW
    {676, kStatusCancelled},               // ERROR_HANDLES_CLOSED: ended by our own close
    {995, kStatusCancelled},               // ERROR_OPERATION_ABORTED: STATUS_CANCELLED
    {1225, kStatusConnectionRefused},      // ERROR_CONNECTION_REFUSED: STATUS_CONNECTION_REFUSED
    {1229, kStatusConnectionInvalid},      // ERROR_CONNECTION_INVALID: STATUS_CONNECTION_INVALID
    {1231, kStatusNetworkUnreachable},     // ERROR_NETWORK_UNREACHABLE: STATUS_NETWORK_UNREACHABLE
    {1232, kStatusHostUnreachable},        // ERROR_HOST_UNREACHABLE: STATUS_HOST_UNREACHABLE
    {1236, kStatusConnectionAborted},      // ERROR_CONNECTION_ABORTED: STATUS_CONNECTION_ABORTED
    {1450, kStatusInsufficientResources},  // ERROR_NO_SYSTEM_RESOURCES: STATUS_INSUFFICIENT_RESOURCES
    {10022, kStatusInvalidParameter},      // WSAEINVAL
    {10038, kStatusInvalidHandle},         // WSAENOTSOCK
    {10051, kStatusNetworkUnreachable},    // WSAENETUNREACH
    {10053, kStatusConnectionAborted},     // WSAECONNABORTED
    {10054, kStatusConnectionReset},       // WSAECONNRESET
    {10055, kStatusInsufficientResources}, // WSAENOBUFS
    {10057, kStatusInvalidConnection},     // WSAENOTCONN: STATUS_INVALID_CONNECTION
    {10058,
     kStatusPipeDisconnected}, // WSAESHUTDOWN: STATUS_PIPE_DISCONNECTED, as the socket layer reports it
    {10060, kStatusIoTimeout}, // WSAETIMEDOUT
    {10061, kStatusConnectionRefused}, // WSAECONNREFUSED
}};

} // namespace

std::uint32_t TranslateWindowsError(std::uint32_t code) {
    if (code == 0) {
        return 0;
    }
    // Handles closed under a pending operation: Windows reports it as this
    // warning, Wine as 676. Either way the operation was ended by our own close.
    if (code == kStatusHandlesClosed) {
        return kStatusCancelled;
    }
    // NTSTATUS warnings and errors, and HRESULTs, are negative already.
    if ((code & 0x80000000U) != 0) {
        return code;
    }
    for (const Twin& twin : kTwins) {
        if (twin.win32 == code) {
            return twin.ntstatus;
        }
    }
    if (code <= 0xFFFF) {
        return 0x80070000U | code; // the error's HRESULT
    }
    // A positive value that is no Win32 code must still never read as success.
    return kStatusUnsuccessful;
}

std::uint32_t TranslateWriteCompletion(std::uint32_t code, std::uint64_t transferred, std::uint64_t carried) {
    const std::uint32_t status = TranslateWindowsError(code);
    return status == 0 && transferred < carried ? kStatusLinkFailed : status;
}

} // namespace platform::win32
