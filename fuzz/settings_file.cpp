// Any bytes as SimConnect.cfg: the reader stays in bounds and the settings keep
// their limits (values of at most 2047 characters, MaxReceiveSize never lowered).
#include "simconnect/connection_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One private folder per run, removed at exit.
    static const struct Folder {
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "pitchwork-fuzz-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) {
                std::abort();
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
        std::filesystem::path path;
    } folder;
    static const std::string path = (folder.path / "SimConnect.cfg").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // The first byte picks the section, so both names get their share of inputs.
    const std::uint32_t index = (size > 0 && (data[0] & 1) != 0) ? 1 : 0;
    ConnectionSettings settings;
    ReadSettingsSection(path, index, settings);
    if (settings.Address.size() > 2047 || settings.Port.size() > 2047 ||
        settings.MaxReceiveSize < ConnectionSettings::kDefaultMaxReceiveSize) {
        std::abort();
    }
    const int present = HasSettingsSection(path, index);
    if (present != 0 && present != 3) {
        std::abort();
    }
    return 0;
}
