#include "platform/console_text.h"

namespace platform {

void UseUtf8Console() {}

} // namespace platform
