#pragma once

// How the client reaches the simulator: defaults, then SimConnect.cfg from
// three places (common documents, the user's documents, the current
// directory, the last one strongest), and the simulator's two published ports.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ini_file.h"
#include "simconnect/message_layouts.h"

// The values equal the socket address families AF_INET and AF_INET6.
enum class TransportProtocol : std::uint32_t { Pipe = 1, IPv4 = 2, IPv6 = 23 };

// The configuration index that reads no file at all.
inline constexpr std::uint32_t kNoSettingsFile = 0xFFFFFFFFu;

struct ConnectionSettings {
    static constexpr std::uint32_t kDefaultMaxReceiveSize = kLargestMessageBytes;

    TransportProtocol Protocol = TransportProtocol::Pipe;
    std::string Address; // pipe: the machine (empty: this one); TCP: host name or number
    std::string Port;    // pipe: a pipe name instead of the default; TCP: the port
    std::uint32_t MaxReceiveSize = kDefaultMaxReceiveSize; // only ever raised by a file
    bool DisableNagle = false;
};

// "SimConnect" for index 0, "SimConnect.N" for any other.
std::string SettingsSectionName(std::uint32_t configIndex);

// SimConnect.cfg in each of the three places, in reading order; empty where the
// folder cannot be determined or the path cannot be formed.
std::array<std::optional<std::string>, 3> SettingsFilePaths();

// SimConnect.cfg of the three places, each read once for a whole open; none
// where the path cannot be formed.
using SettingsFiles = std::array<std::optional<platform::IniFile>, 3>;
SettingsFiles ReadSettingsFiles();

ConnectionSettings ReadConnectionSettings(std::uint32_t configIndex);
ConnectionSettings ReadConnectionSettings(const SettingsFiles& files, std::uint32_t configIndex);

// Applies the index's section of one file over the settings as they stand.
void ReadSettingsSection(const std::string& path, std::uint32_t configIndex, ConnectionSettings& settings);
void ReadSettingsSection(const platform::IniFile& file, std::uint32_t configIndex,
                         ConnectionSettings& settings);

// 0 when the file holds the index's section with at least one line, else 3.
int HasSettingsSection(const std::string& path, std::uint32_t configIndex);
int HasSettingsSection(const platform::IniFile& file, std::uint32_t configIndex);

// The simulator's published port for IPv4 or IPv6 (for Pipe: none). The port
// text is emptied first; true when a value was read. Data that fill the
// 20-byte buffer without a NUL are no port text: false, port empty.
bool ReadRegistryPort(TransportProtocol family, std::string& port);
