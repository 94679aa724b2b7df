/*
 * Reads and edits SimConnect.xml as a pugixml tree: Pitchwork's servers are the SimConnect.Comm
 * children of the root whose Descr is Pitchwork, names and text compared ignoring ASCII case.
 * PutPitchworkServer and RemovePitchworkServers change the tree in place; EditServerList checks
 * the root with ServerListProblem before either.
 */
#include "tools/setup/server_list.h"

#include "platform/text.h"
#include "tools/setup/xml_layout.h"

#include <vector>

namespace setup {

namespace {

constexpr char kRootName[] = "SimBase.Document";
constexpr char kServerElement[] = "SimConnect.Comm";
constexpr char kDescription[] = "Pitchwork";

bool IsServer(pugi::xml_node node) {
    return node.type() == pugi::node_element &&
           platform::EqualsIgnoringAsciiCase(node.name(), kServerElement);
}

bool IsPitchworkServer(pugi::xml_node node) {
    return IsServer(node) && platform::EqualsIgnoringAsciiCase(ChildText(node, "Descr"), kDescription);
}

std::vector<pugi::xml_node> PitchworkServers(pugi::xml_node root) {
    std::vector<pugi::xml_node> servers;
    for (pugi::xml_node child : root.children()) {
        if (IsPitchworkServer(child)) {
            servers.push_back(child);
        }
    }
    return servers;
}

} // namespace

std::optional<std::uint16_t> ParsePort(const std::string& text) {
    // At most five digits keeps stoul from overflowing, and the range check then drops 0 and 65536
    // to 99999; "08080" is five digits and gives 8080.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string ServerListProblem(const XmlFile& file) {
    const pugi::xml_node root = RootElement(file);
    if (!root) {
        return "it holds no document";
    }
    if (!platform::EqualsIgnoringAsciiCase(root.name(), kRootName)) {
        return std::string("its root element is <") + root.name() + ">, not <" + kRootName + ">";
    }
    return {};
}

std::optional<std::uint16_t> PitchworkServerPort(const XmlFile& file) {
    // Only the first Pitchwork server is read; an unparsable Port there gives none even if a later
    // one holds a port.
    for (pugi::xml_node child : RootElement(file).children()) {
        if (IsPitchworkServer(child)) {
            return ParsePort(ChildText(child, "Port"));
        }
    }
    return std::nullopt;
}

std::set<std::uint16_t> OtherServerPorts(const XmlFile& file) {
    std::set<std::uint16_t> ports;
    for (pugi::xml_node child : RootElement(file).children()) {
        if (IsServer(child) && !IsPitchworkServer(child)) {
            // Servers whose Port does not parse add nothing.
            if (const auto port = ParsePort(ChildText(child, "Port"))) {
                ports.insert(*port);
            }
        }
    }
    return ports;
}

void PutPitchworkServer(XmlFile& file, std::uint16_t port) {
    pugi::xml_node root = RootElement(file);
    std::vector<pugi::xml_node> existing = PitchworkServers(root);
    pugi::xml_node target;
    // A new server is appended to the root with its Descr; otherwise the first one is reused in
    // place and the duplicates go, so exactly one remains.
    if (existing.empty()) {
        target = AppendElementOnOwnLine(root, kServerElement);
        AppendTextElement(target, "Descr", kDescription);
    } else {
        target = existing.front();
        for (std::size_t i = 1; i < existing.size(); ++i) {
            RemoveElementWithLine(existing[i]);
        }
    }
    // Every field is set on both paths, so an old port or address in a reused server is replaced.
    SetChildText(target, "Protocol", "IPv4");
    SetChildText(target, "Scope", "local");
    SetChildText(target, "Address", kLoopbackAddress);
    SetChildText(target, "Port", std::to_string(port));
    SetChildText(target, "MaxClients", "64");
}

bool RemovePitchworkServers(XmlFile& file) {
    const std::vector<pugi::xml_node> existing = PitchworkServers(RootElement(file));
    for (pugi::xml_node server : existing) {
        RemoveElementWithLine(server);
    }
    // Answers whether anything was removed, which EditServerList turns into leave-as-is when
    // false.
    return !existing.empty();
}

} // namespace setup
