#pragma once

// The client's own parts, one header each: transport.h (CClient),
// connection.h (ClientClient and the list of live connections),
// send_staging.h and in_process_host.h. The published entry points are in
// simconnect.h.

#include "simconnect/connection.h"
#include "simconnect/in_process_host.h"
#include "simconnect/send_staging.h"
#include "simconnect/transport.h"
