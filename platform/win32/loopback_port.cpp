/*
 * Asks the system for a TCP port free on the IPv4 loopback address. It binds to port 0, reads back
 * the assigned port, then closes the socket, so the port is only known to have been free at that
 * moment. Any failure answers 0, and Winsock is started and cleaned up around each call.
 */
#include "platform/loopback_port.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

std::uint16_t FreeLoopbackPort() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 0;
    }
    std::uint16_t port = 0;
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        closesocket(socket);
    }
    WSACleanup();
    return port;
}

} // namespace platform
