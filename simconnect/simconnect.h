#pragma once

// The SimConnect client's published entry points. Every entry returns a 32-bit
// HRESULT: S_OK (0), E_FAIL (0x80004005) when nothing could be sent or fetched,
// E_INVALIDARG (0x80070057) for a missing settings section, 0x8007007A for a
// text of 256 characters or more, or the negative status recorded when the
// connection was lost. Every entry is noexcept: a failure to allocate answers
// E_OUTOFMEMORY (0x8007000E), anything else unforeseen E_FAIL.

#include <cstdint>

#ifdef _WIN32
typedef long HRESULT; // the same type the Windows headers declare
#else
typedef std::int32_t HRESULT;
#endif

class ClientClient;

inline constexpr HRESULT kSimConnectOk = 0;
inline constexpr HRESULT kSimConnectFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kSimConnectInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kSimConnectAbort = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT kSimConnectOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kSimConnectTextTooLong = static_cast<HRESULT>(0x8007007Au);

inline constexpr std::uint32_t SIMCONNECT_UNUSED = 0xFFFFFFFFu;
inline constexpr std::uint32_t SIMCONNECT_OBJECT_ID_USER = 0;
inline constexpr std::uint32_t SIMCONNECT_DATATYPE_FLOAT64 = 4;
inline constexpr std::uint32_t SIMCONNECT_PERIOD_SECOND = 4;
inline constexpr std::uint32_t SIMCONNECT_GROUP_PRIORITY_HIGHEST = 1;
inline constexpr std::uint32_t SIMCONNECT_STATE_ON = 1;

// Window and event handles of the platform, passed through untouched.
using SimConnectWindow = void*;
using SimConnectEvent = void*;

HRESULT SimConnect_Open(ClientClient** handle, const char* applicationName, SimConnectWindow notifyWindow,
                        std::uint32_t notifyMessage, SimConnectEvent notifyEvent,
                        std::uint32_t configIndex) noexcept;

HRESULT SimConnect_MapClientEventToSimEvent(ClientClient* handle, std::uint32_t clientEventId,
                                            const char* simEventName) noexcept;
HRESULT SimConnect_AddClientEventToNotificationGroup(ClientClient* handle, std::uint32_t groupId,
                                                     std::uint32_t clientEventId,
                                                     std::uint32_t maskable) noexcept;
HRESULT SimConnect_SetNotificationGroupPriority(ClientClient* handle, std::uint32_t groupId,
                                                std::uint32_t priority) noexcept;
HRESULT SimConnect_AddToDataDefinition(ClientClient* handle, std::uint32_t defineId, const char* datumName,
                                       const char* unitsName, std::uint32_t datumType, float epsilon,
                                       std::uint32_t datumId) noexcept;
HRESULT SimConnect_RequestDataOnSimObject(ClientClient* handle, std::uint32_t requestId,
                                          std::uint32_t defineId, std::uint32_t objectId,
                                          std::uint32_t period, std::uint32_t flags, std::uint32_t origin,
                                          std::uint32_t interval, std::uint32_t limit) noexcept;
HRESULT SimConnect_SetDataOnSimObject(ClientClient* handle, std::uint32_t defineId, std::uint32_t objectId,
                                      std::uint32_t flags, std::uint32_t arrayCount, std::uint32_t unitSize,
                                      const void* data) noexcept;
HRESULT SimConnect_MapInputEventToClientEvent(ClientClient* handle, std::uint32_t inputGroupId,
                                              const char* inputDefinition, std::uint32_t downEventId,
                                              std::uint32_t downValue, std::uint32_t upEventId,
                                              std::uint32_t upValue, std::uint32_t maskable) noexcept;
HRESULT SimConnect_SetInputGroupPriority(ClientClient* handle, std::uint32_t inputGroupId,
                                         std::uint32_t priority) noexcept;
HRESULT SimConnect_SetInputGroupState(ClientClient* handle, std::uint32_t inputGroupId,
                                      std::uint32_t state) noexcept;
HRESULT SimConnect_SubscribeToSystemEvent(ClientClient* handle, std::uint32_t clientEventId,
                                          const char* systemEventName) noexcept;

// Ends the connection and hands back its resources; the handle is not used
// again. Does not wait: I/O still in flight ends on its own.
HRESULT SimConnect_Close(ClientClient* handle) noexcept;

// For a program about to end, after closing its connections: waits up to
// timeoutMs until the I/O still in flight has ended and every transport is
// gone, so that no completion runs while the process tears down what it
// uses. True when none is left.
bool WaitForClosedTransports(std::uint32_t timeoutMs) noexcept;

// Hands out the next received message; the pointer stays valid until the next
// call on the same handle.
HRESULT SimConnect_GetNextDispatch(ClientClient* handle, const std::uint8_t** message,
                                   std::uint32_t* size) noexcept;
