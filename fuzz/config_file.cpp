// Any bytes as Pitchwork.cfg: neither reader may read or write out of bounds.
#include "app/config_file.h"
#include "app/app_state.h"
#include "app/console_output.h"
#include "app/extra_settings.h"
#include "platform/scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Each input starts from reset state and a cleared LineBuffer, so no earlier input affects this
// one. Console output goes to one /dev/null stream opened on the first call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    ResetApplicationState();
    std::memset(LineBuffer, 0, sizeof LineBuffer);
    ConsoleStream = sink;
    std::FILE* file = platform::OpenScratchFile();
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    // Rewinding makes the readers start at the first byte that was written.
    std::rewind(file);
    ConfigStream = file;
    ReadConfiguration();
    (void)ReadExtraSettingsFromStream(file);
    std::fclose(file);
    // Once the file is closed, ConfigStream no longer points at it.
    ConfigStream = nullptr;
    return 0;
}
