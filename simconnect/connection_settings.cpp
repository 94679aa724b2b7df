#include "simconnect/connection_settings.h"

#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/registry_ports.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kValueCapacity = 2048;
constexpr std::uint32_t kSectionProbeCapacity = 30;
constexpr std::uint32_t kPortCapacity = 20;
constexpr char kFileName[] = "SimConnect.cfg";

bool EqualsNoCase(const std::string& text, const char* word) {
    const std::size_t length = std::strlen(word);
    if (text.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        char w = word[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (w >= 'A' && w <= 'Z') {
            w = static_cast<char>(w - 'A' + 'a');
        }
        if (c != w) {
            return false;
        }
    }
    return true;
}

// atoi as the Windows runtime documents it: out-of-range values stop at
// INT_MAX or INT_MIN (glibc's atoi leaves them undefined).
int ParseInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::string ReadValue(const std::string& path, const std::string& section, const char* key) {
    return platform::ReadIniString(path, section, key, kValueCapacity);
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
        if (lookup(&folder) && platform::JoinPath(folder, kFileName, &path)) {
            return path;
        }
        return std::nullopt;
    };
    return {inFolder(platform::CommonDocumentsFolder), inFolder(platform::UserDocumentsFolder),
            inFolder(platform::CurrentFolder)};
}

ConnectionSettings ReadConnectionSettings(std::uint32_t configIndex) {
    ConnectionSettings settings;
    if (configIndex == kNoSettingsFile) {
        return settings;
    }
    for (const std::optional<std::string>& path : SettingsFilePaths()) {
        if (path) {
            ReadSettingsSection(*path, configIndex, settings);
        }
    }
    return settings;
}

void ReadSettingsSection(const std::string& path, std::uint32_t configIndex, ConnectionSettings& settings) {
    const std::string section = SettingsSectionName(configIndex);

    const std::string protocol = ReadValue(path, section, "Protocol");
    if (EqualsNoCase(protocol, "Auto") || EqualsNoCase(protocol, "Pipe")) {
        settings.Protocol = TransportProtocol::Pipe;
    } else if (EqualsNoCase(protocol, "IPv4") || EqualsNoCase(protocol, "IPv6")) {
        settings.Protocol =
            EqualsNoCase(protocol, "IPv4") ? TransportProtocol::IPv4 : TransportProtocol::IPv6;
        if (settings.Port.empty()) {
            ReadRegistryPort(settings.Protocol, settings.Port);
        }
    }

    std::string value = ReadValue(path, section, "Address");
    if (!value.empty()) {
        settings.Address = value;
    }
    value = ReadValue(path, section, "Port");
    if (!value.empty()) {
        settings.Port = value;
    }
    value = ReadValue(path, section, "MaxReceiveSize");
    if (!value.empty()) {
        const auto size = static_cast<std::uint32_t>(ParseInt(value));
        if (size > settings.MaxReceiveSize) {
            settings.MaxReceiveSize = size;
        }
    }
    value = ReadValue(path, section, "DisableNagle");
    if (!value.empty()) {
        settings.DisableNagle = ParseInt(value) != 0;
    }
}

int HasSettingsSection(const std::string& path, std::uint32_t configIndex) {
    return platform::ReadIniSectionLength(path, SettingsSectionName(configIndex), kSectionProbeCapacity) != 0
               ? 0
               : 3;
}

bool ReadRegistryPort(TransportProtocol family, std::string& port) {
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
    port.assign(reinterpret_cast<const char*>(data), static_cast<const unsigned char*>(end) - data);
    return true;
}
