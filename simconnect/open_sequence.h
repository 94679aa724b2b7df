#pragma once

// Opening a connection to the simulator: the section check, the in-process
// host announcement, the transport ladder and the OpenMessage that introduces
// the client by its application name.

#include "simconnect/message_layouts.h"
#include "simconnect/simconnect.h"

#include <cstdint>

// Writes the OpenMessage into a zero-filled buffer of kOpenMessageBytes bytes
// whose dwSendID is already set. A name of 256 characters or more leaves its
// first 255 and a NUL in szApplicationName and answers kSimConnectTextTooLong;
// the fields after the name are then not written. A null name counts as empty.
HRESULT WriteOpenMessage(std::uint8_t* message, const char* applicationName);

// 0 connected (*handle holds the new client), 3 the section of a configuration
// index from 1 to 0xFFFFFFFE is in none of the settings files, 1 any other
// failure; *handle is null unless the answer is 0.
int EstablishConnection(ClientClient** handle, std::uint32_t configIndex);

void SetNotificationTargets(ClientClient* client, SimConnectWindow window, std::uint32_t message,
                            SimConnectEvent event);

// Ends a client: 100 ms pause, teardown, and when it was the last live client a
// wait of up to 20 x 250 ms for the transports to end. 1 for a null client, else 0.
int CloseConnection(ClientClient* client);

// True when the socket library is started, now or earlier. Once started it
// stays started for the whole process: no close ends it, so a later TCP rung
// never finds it pulled from under it.
bool StartWinsock();
