/*
 * Reads and edits the simulator's exe.xml through the pugixml nodes of an XmlFile. An entry counts
 * as Pitchwork's when it is a Launch.Addon child of the root whose Name matches kEntryName, both
 * compared ignoring ASCII case. SummarizeStartList counts the other entries and describes the
 * first Pitchwork one. PutLaunchEntry and RemoveLaunchEntries keep one or none of them, using the
 * layout helpers so the lines around them stay tidy, and FolderArgument builds the quoted command
 * line.
 */
#include "tools/setup/start_list.h"

#include "platform/text.h"
#include "tools/setup/xml_layout.h"

#include <vector>

namespace setup {

namespace {

constexpr char kRootName[] = "SimBase.Document";
constexpr char kEntryElement[] = "Launch.Addon";

bool IsPitchworkEntry(pugi::xml_node node) {
    return platform::EqualsIgnoringAsciiCase(node.name(), kEntryElement) &&
           platform::EqualsIgnoringAsciiCase(ChildText(node, "Name"), kEntryName);
}

std::vector<pugi::xml_node> PitchworkEntries(pugi::xml_node root) {
    std::vector<pugi::xml_node> entries;
    for (pugi::xml_node child : root.children()) {
        // Only direct element children of the root are looked at; nested elements are never
        // matched.
        if (child.type() == pugi::node_element && IsPitchworkEntry(child)) {
            entries.push_back(child);
        }
    }
    return entries;
}

} // namespace

// latin1 only picks the encoding name in the declaration; the text itself is plain ASCII.
std::string EmptyStartListText(bool latin1) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + (latin1 ? "Windows-1252" : "UTF-8") +
           "\"?>\r\n"
           "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\r\n"
           "  <Descr>Auto launch external applications on MSFS start</Descr>\r\n"
           "  <Filename>exe.xml</Filename>\r\n"
           "  <Disabled>False</Disabled>\r\n"
           "  <Launch.ManualLoad>False</Launch.ManualLoad>\r\n"
           "</SimBase.Document>\r\n";
}

std::string StartListProblem(const XmlFile& file) {
    const pugi::xml_node root = RootElement(file);
    // A null root from a blank file counts as no problem; the root name is compared ignoring ASCII
    // case.
    if (!root || platform::EqualsIgnoringAsciiCase(root.name(), kRootName)) {
        return {};
    }
    return std::string("its root element is <") + root.name() + ">, not <" + kRootName + ">";
}

StartListSummary SummarizeStartList(const XmlFile& file) {
    StartListSummary summary;
    // A null root has no children, so a blank file summarizes as no Pitchwork entry and zero
    // others.
    for (pugi::xml_node child : RootElement(file).children()) {
        if (child.type() != pugi::node_element ||
            !platform::EqualsIgnoringAsciiCase(child.name(), kEntryElement)) {
            continue;
        }
        if (!IsPitchworkEntry(child)) {
            ++summary.otherEntries;
        } else if (!summary.pitchwork) {
            summary.pitchwork =
                StartListEntry{{ChildText(child, "Path"), ChildText(child, "CommandLine")},
                               platform::EqualsIgnoringAsciiCase(ChildText(child, "Disabled"), "True")};
        }
    }
    return summary;
}

void PutLaunchEntry(XmlFile& file, const LaunchEntry& entry) {
    pugi::xml_node root = RootElement(file);
    std::vector<pugi::xml_node> existing = PitchworkEntries(root);
    pugi::xml_node target;
    if (existing.empty()) {
        target = AppendElementOnOwnLine(root, kEntryElement);
        AppendTextElement(target, "Name", kEntryName);
    } else {
        // The first match keeps its place and is updated; each further match is deleted with its
        // line.
        target = existing.front();
        for (std::size_t i = 1; i < existing.size(); ++i) {
            RemoveElementWithLine(existing[i]);
        }
    }
    // Writing False re-enables an entry a user had disabled.
    SetChildText(target, "Disabled", "False");
    SetChildText(target, "Path", entry.path);
    SetChildText(target, "CommandLine", entry.commandLine);
    SetChildText(target, "NewConsole", "True");
}

bool RemoveLaunchEntries(XmlFile& file) {
    const std::vector<pugi::xml_node> existing = PitchworkEntries(RootElement(file));
    for (pugi::xml_node entry : existing) {
        RemoveElementWithLine(entry);
    }
    return !existing.empty();
}

std::string FolderArgument(std::string folder) {
    // Trailing separators go, but a single character stays: "C:\\Sim\\" becomes "C:\\Sim" and
    // returns "\"C:\\Sim\"".
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    // A drive's root: "C:" alone would name the drive's current folder.
    if (folder.size() == 2 && folder[1] == ':') {
        // "C:\\" is trimmed to "C:" and becomes "C:\\.", quoted as "\"C:\\.\"".
        folder += "\\.";
    }
    return "\"" + folder + "\"";
}

} // namespace setup
