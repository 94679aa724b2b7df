#pragma once

// Windows 11 may ignore a process's 1 ms timer period while its windows are
// minimized or hidden, as when the simulator runs fullscreen in front of it:
// the 1 ms loops would then run at the system's coarse tick.

namespace platform {

// Asks the system to honour the timer period whatever the program's windows
// look like (SetProcessInformation, ProcessPowerThrottling, the flag that
// keeps the timer resolution). The call is looked up at run time, so a system
// without it starts as before. Asks once per process; true when the system
// took the request. Linux has nothing to ask: false.
bool KeepTimerResolutionWhenHidden();

// Finds a procedure of the system (kernel32) by name; null when absent.
using SystemProcedureLookup = void* (*)(const char* name);

// Replaces the look-up (null: the system's own) and forgets an earlier
// request, so that the next KeepTimerResolutionWhenHidden asks again.
// Answers the look-up it replaced.
SystemProcedureLookup SetSystemProcedureLookup(SystemProcedureLookup lookup);

} // namespace platform
