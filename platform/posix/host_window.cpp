#include "platform/host_window.h"

namespace platform {

bool FindHostWindow(void** /*window*/, void** /*module*/) {
    return false;
}

} // namespace platform
