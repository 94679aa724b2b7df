#pragma once

// The in-process way: a simulator that runs the client inside its own process
// registers callbacks that take the place of the transport.

#include <cstdint>

// Host callbacks.
using AllocCallbackFn = void* (*)(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size);
using FreeCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, void* buffer);
using SendCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size,
                                void* buffer);
using ReleaseCallbackFn = void (*)(std::uint32_t key, std::uint32_t connectionId, void* data);

inline constexpr std::uint32_t kRegistrationBlockBytes = 32;
inline constexpr std::uint32_t kCallbackBlockBytes = 48;
inline constexpr std::uint32_t kCallbackBlockVersion = 2;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kHostAnnouncement = 0x0002002A;

// 1 registered, 0 refused.
std::uint32_t RegisterHostCallbacks(const void* block) noexcept;
void DeliverFromHost(std::uint32_t key, std::uint32_t connectionId, std::uint32_t size, void* data) noexcept;
