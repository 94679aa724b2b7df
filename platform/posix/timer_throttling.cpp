#include "platform/timer_throttling.h"

namespace platform {

// Linux keeps a process's timers whatever its terminal shows.
bool KeepTimerResolutionWhenHidden() {
    return false;
}

SystemProcedureLookup SetSystemProcedureLookup(SystemProcedureLookup) {
    return nullptr;
}

} // namespace platform
