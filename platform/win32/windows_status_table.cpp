#include "platform/win32/windows_status_table.h"

#include <array>

namespace platform::win32 {

namespace {

struct Twin {
    std::uint32_t win32;
    std::uint32_t ntstatus;
};

constexpr std::uint32_t kStatusCancelled = 0xC0000120;
constexpr std::uint32_t kStatusHandlesClosed = 0x8000000A;
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;

// Win32 and Winsock codes with the NTSTATUS that Windows reports for the same
// failure (the inverse of the system's own NTSTATUS to Win32 mapping).
constexpr std::array<Twin, 30> kTwins{{
    {6, 0xC0000008},         // ERROR_INVALID_HANDLE: STATUS_INVALID_HANDLE
    {8, 0xC0000017},         // ERROR_NOT_ENOUGH_MEMORY: STATUS_NO_MEMORY
    {59, 0xC00000C4},        // ERROR_UNEXP_NET_ERR: STATUS_UNEXPECTED_NETWORK_ERROR
    {64, 0xC000020D},        // ERROR_NETNAME_DELETED: STATUS_CONNECTION_RESET
    {87, 0xC000000D},        // ERROR_INVALID_PARAMETER: STATUS_INVALID_PARAMETER
    {109, 0xC000014B},       // ERROR_BROKEN_PIPE: STATUS_PIPE_BROKEN
    {121, 0xC00000B5},       // ERROR_SEM_TIMEOUT: STATUS_IO_TIMEOUT
    {230, 0xC00000AD},       // ERROR_BAD_PIPE: STATUS_INVALID_PIPE_STATE
    {231, 0xC00000AE},       // ERROR_PIPE_BUSY: STATUS_PIPE_BUSY
    {232, 0xC00000B1},       // ERROR_NO_DATA: STATUS_PIPE_CLOSING
    {233, 0xC00000B0},       // ERROR_PIPE_NOT_CONNECTED: STATUS_PIPE_DISCONNECTED
    {234, 0x80000005},       // ERROR_MORE_DATA: STATUS_BUFFER_OVERFLOW
    {676, kStatusCancelled}, // ERROR_HANDLES_CLOSED: ended by our own close
    {995, kStatusCancelled}, // ERROR_OPERATION_ABORTED: STATUS_CANCELLED
    {1225, 0xC0000236},      // ERROR_CONNECTION_REFUSED: STATUS_CONNECTION_REFUSED
    {1229, 0xC000023A},      // ERROR_CONNECTION_INVALID: STATUS_CONNECTION_INVALID
    {1231, 0xC000023C},      // ERROR_NETWORK_UNREACHABLE: STATUS_NETWORK_UNREACHABLE
    {1232, 0xC000023D},      // ERROR_HOST_UNREACHABLE: STATUS_HOST_UNREACHABLE
    {1236, 0xC0000241},      // ERROR_CONNECTION_ABORTED: STATUS_CONNECTION_ABORTED
    {1450, 0xC000009A},      // ERROR_NO_SYSTEM_RESOURCES: STATUS_INSUFFICIENT_RESOURCES
    {10022, 0xC000000D},     // WSAEINVAL
    {10038, 0xC0000008},     // WSAENOTSOCK
    {10051, 0xC000023C},     // WSAENETUNREACH
    {10053, 0xC0000241},     // WSAECONNABORTED
    {10054, 0xC000020D},     // WSAECONNRESET
    {10055, 0xC000009A},     // WSAENOBUFS
    {10057, 0xC0000140},     // WSAENOTCONN: STATUS_INVALID_CONNECTION
    {10058, 0xC00000B0},     // WSAESHUTDOWN: STATUS_PIPE_DISCONNECTED, as the socket layer reports it
    {10060, 0xC00000B5},     // WSAETIMEDOUT
    {10061, 0xC0000236},     // WSAECONNREFUSED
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

} // namespace platform::win32
