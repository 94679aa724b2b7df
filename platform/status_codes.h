#pragma once

// The NTSTATUS values that completions and failed starts carry on every
// platform (see async_stream.h), named once for the platform's tables and the
// client's close reasons.

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001u;
inline constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008u;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000Du;
inline constexpr std::uint32_t kStatusNoMemory = 0xC0000017u;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022u;
inline constexpr std::uint32_t kStatusObjectNameNotFound = 0xC0000034u;
inline constexpr std::uint32_t kStatusInsufficientResources = 0xC000009Au;
inline constexpr std::uint32_t kStatusInvalidPipeState = 0xC00000ADu;
inline constexpr std::uint32_t kStatusPipeBusy = 0xC00000AEu;
inline constexpr std::uint32_t kStatusPipeDisconnected = 0xC00000B0u;
inline constexpr std::uint32_t kStatusPipeClosing = 0xC00000B1u;
inline constexpr std::uint32_t kStatusIoTimeout = 0xC00000B5u;
inline constexpr std::uint32_t kStatusUnexpectedNetworkError = 0xC00000C4u;
inline constexpr std::uint32_t kStatusCantWait = 0xC00000D8u;
inline constexpr std::uint32_t kStatusCancelled = 0xC0000120u;
inline constexpr std::uint32_t kStatusRemoteDisconnect = 0xC000013Cu;
inline constexpr std::uint32_t kStatusLinkFailed = 0xC000013Eu;
inline constexpr std::uint32_t kStatusInvalidConnection = 0xC0000140u;
inline constexpr std::uint32_t kStatusPipeBroken = 0xC000014Bu;
inline constexpr std::uint32_t kStatusIoDeviceError = 0xC0000185u;
inline constexpr std::uint32_t kStatusConnectionDisconnected = 0xC000020Cu;
inline constexpr std::uint32_t kStatusConnectionReset = 0xC000020Du;
inline constexpr std::uint32_t kStatusConnectionRefused = 0xC0000236u;
inline constexpr std::uint32_t kStatusConnectionInvalid = 0xC000023Au;
inline constexpr std::uint32_t kStatusNetworkUnreachable = 0xC000023Cu;
inline constexpr std::uint32_t kStatusHostUnreachable = 0xC000023Du;
inline constexpr std::uint32_t kStatusConnectionAborted = 0xC0000241u;
// Warnings (negative too): more data for a pipe read (no failure), and handles
// closed under a pending operation.
inline constexpr std::uint32_t kStatusBufferOverflow = 0x80000005u;
inline constexpr std::uint32_t kStatusHandlesClosed = 0x8000000Au;

} // namespace platform
