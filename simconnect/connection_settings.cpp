/*
 * Builds ConnectionSettings by layering one section of up to three SimConnect.cfg files over the
 * defaults. SettingsFilePaths forms the paths, and ReadSettingsFiles opens each one once.
 * ReadConnectionSettings then applies ReadSettingsSection for every file whose path could be
 * formed, in order, so a value from a later file replaces an earlier one. ReadRegistryPort
 * supplies the simulator's published TCP port when a section picks IPv4 or IPv6 before any port is
 * known.
 */
#include "simconnect/connection_settings.h"

#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/registry_ports.h"
#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kValueCapacity = 2048;
constexpr std::uint32_t kSectionProbeCapacity = 30;
constexpr std::uint32_t kPortCapacity = 20;
constexpr char kFileName[] = "SimConnect.cfg";

// atoi as the Windows runtime documents it: out-of-range values stop at
// INT_MAX or INT_MIN (glibc's atoi leaves them undefined).
int ParseInt(const std::string& text) {
    // strtoll reads an optional sign and leading digits and stops at the first other character, so
    // "12abc" gives 12 and text with no digits gives 0; the clamps below then keep "3000000000" at
    // INT_MAX.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

std::string SettingsSectionName(std::uint32_t configIndex) {
    if (configIndex == 0) {
        return "SimConnect";
    }
    return "SimConnect." + std::to_string(configIndex);
}

std::array<std::optional<std::string>, 3> SettingsFilePaths() {
    const auto inFolder = [](bool (*lookup)(std::string*)) -> std::optional<std::string> {
        std::string folder;
        std::string path;
        // A path comes back only when both the folder lookup and the join succeed; either failing
        // leaves that slot empty.
        if (lookup(&folder) && platform::JoinPath(folder, kFileName, &path)) {
            return path;
        }
        return std::nullopt;
    };
    return {inFolder(platform::CommonDocumentsFolder), inFolder(platform::UserDocumentsFolder),
            inFolder(platform::CurrentFolder)};
}

SettingsFiles ReadSettingsFiles() {
    SettingsFiles files;
    const auto paths = SettingsFilePaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i]) {
            files[i].emplace(*paths[i]);
        }
    }
    return files;
}

ConnectionSettings ReadConnectionSettings(std::uint32_t configIndex) {
    return configIndex == kNoSettingsFile ? ConnectionSettings{}
                                          : ReadConnectionSettings(ReadSettingsFiles(), configIndex);
}

ConnectionSettings ReadConnectionSettings(const SettingsFiles& files, std::uint32_t configIndex) {
    ConnectionSettings settings;
    if (configIndex == kNoSettingsFile) {
        return settings;
    }
    for (const std::optional<platform::IniFile>& file : files) {
        if (file) {
            ReadSettingsSection(*file, configIndex, settings);
        }
    }
    return settings;
}

void ReadSettingsSection(const std::string& path, std::uint32_t configIndex, ConnectionSettings& settings) {
    ReadSettingsSection(platform::IniFile(path), configIndex, settings);
}

void ReadSettingsSection(const platform::IniFile& file, std::uint32_t configIndex,
                         ConnectionSettings& settings) {
    const std::string section = SettingsSectionName(configIndex);
    const auto ReadValue = [&](const char* key) { return file.String(section, key, kValueCapacity); };

    const std::string protocol = ReadValue("Protocol");
    // Auto counts as Pipe; any other text, including a missing key, leaves the protocol set by an
    // earlier file or the default.
    if (platform::EqualsIgnoringAsciiCase(protocol, "Auto") ||
        platform::EqualsIgnoringAsciiCase(protocol, "Pipe")) {
        settings.Protocol = TransportProtocol::Pipe;
    } else if (platform::EqualsIgnoringAsciiCase(protocol, "IPv4") ||
               platform::EqualsIgnoringAsciiCase(protocol, "IPv6")) {
        settings.Protocol = platform::EqualsIgnoringAsciiCase(protocol, "IPv4") ? TransportProtocol::IPv4
                                                                                : TransportProtocol::IPv6;
        // The registry port is only a fallback: it is read only when no earlier file set a port,
        // and a Port key in this same section, read below, still replaces it.
        if (settings.Port.empty()) {
            ReadRegistryPort(settings.Protocol, settings.Port);
        }
    }

    std::string value = ReadValue("Address");
    if (!value.empty()) {
        settings.Address = value;
    }
    value = ReadValue("Port");
    if (!value.empty()) {
        settings.Port = value;
    }
    value = ReadValue("MaxReceiveSize");
    if (!value.empty()) {
        // A smaller number, such as 1000 against the default 41088, is ignored.
        const auto size = static_cast<std::uint32_t>(ParseInt(value));
        if (size > settings.MaxReceiveSize) {
            settings.MaxReceiveSize = size;
        }
    }
    value = ReadValue("DisableNagle");
    if (!value.empty()) {
        // Any nonzero number turns Nagle off; "0" or text without leading digits turns it back on.
        settings.DisableNagle = ParseInt(value) != 0;
    }
}

int HasSettingsSection(const std::string& path, std::uint32_t configIndex) {
    return HasSettingsSection(platform::IniFile(path), configIndex);
}

int HasSettingsSection(const platform::IniFile& file, std::uint32_t configIndex) {
    // Only whether any section text came back matters, so a 30-byte probe suffices; a section that
    // exists but is empty reads as absent and gives 3.
    return file.SectionLength(SettingsSectionName(configIndex), kSectionProbeCapacity) != 0 ? 0 : 3;
}

bool ReadRegistryPort(TransportProtocol family, std::string& port) {
    // Emptied before any check, so an unknown family or a failed query leaves no port behind.
    port.clear();
    const char* valueName = nullptr;
    if (family == TransportProtocol::IPv4) {
        valueName = "SimConnect_Port_IPv4";
    } else if (family == TransportProtocol::IPv6) {
        valueName = "SimConnect_Port_IPv6";
    } else {
        return false;
    }
    unsigned char data[kPortCapacity] = {};
    std::uint32_t size = 0;
    if (!platform::QueryPortValue(valueName, data, kPortCapacity, &size)) {
        return false;
    }
    // The buffer starts zeroed, so data stored without a NUL still end at one,
    // unless they fill all of it.
    const void* end = std::memchr(data, '\0', kPortCapacity);
    if (end == nullptr) {
        return false;
    }
    // The port text is the bytes before the first NUL: '5','0','0',NUL gives "500".
    port.assign(reinterpret_cast<const char*>(data), static_cast<const unsigned char*>(end) - data);
    return true;
}
