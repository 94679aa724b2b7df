#pragma once

// The simulator connection, owned by the simulator event thread: it opens the
// connection and sets it up, notices its loss, tries again every two seconds
// and closes what was lost. Everything here runs on the event thread; the
// control loop only borrows the published SimConnectHandle (app_state.h).

#include <cstdint>

inline constexpr std::uint32_t kReconnectIntervalMs = 2000;

// Opens the connection and makes the whole set-up: the "SimStart"
// subscription, the eight data definitions, the key event's six requests and
// the snapshot request, with the limits pending. Then publishes the
// connection and leaves test mode. False, in test mode, when the open failed.
// The one set-up of the first start and of every recovery.
bool ConnectToSimulator();

// After a fetch reported the connection lost: withdraws it from the control
// loop, says so, goes into test mode and closes it.
void DropLostConnection();

// The snapshot request: definition 0 of the user aircraft, once per second.
void RequestSnapshot();

// The event every connection signals when a message arrives and when it is
// lost (null when the system gave none). One for the process: every open
// hands the same one to the client.
void* ReceivedMessageEvent();
