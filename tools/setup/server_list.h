#pragma once

// The simulator's SimConnect.xml: the servers it opens. Pitchwork's is an IPv4
// server on 127.0.0.1 described as "Pitchwork".

#include "tools/setup/xml_file.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace setup {

inline constexpr char kLoopbackAddress[] = "127.0.0.1";

// Empty when the root element is the simulator's document; else why not.
std::string ServerListProblem(const XmlFile& file);

// The port of Pitchwork's server, when the file holds one.
std::optional<std::uint16_t> PitchworkServerPort(const XmlFile& file);

// The ports that the other servers of the file name.
std::set<std::uint16_t> OtherServerPorts(const XmlFile& file);

// Adds Pitchwork's server, or updates the first one in place and takes out
// any further ones. The file must hold a root element.
void PutPitchworkServer(XmlFile& file, std::uint16_t port);

// Takes out Pitchwork's servers; false when there was none.
bool RemovePitchworkServers(XmlFile& file);

// "5000" -> 5000; none for anything else than 1..65535.
std::optional<std::uint16_t> ParsePort(const std::string& text);

} // namespace setup
