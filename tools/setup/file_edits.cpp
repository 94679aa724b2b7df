/*
 * Turns a file's current bytes, or none when it is missing, into an EditResult for UpdateFile: new
 * bytes, leave as is, or a message that names the path and the way out. Both XML edits take the
 * same steps in the same order: parse, check that every character can be written back in the
 * declared encoding, check the root, then put or remove Pitchwork's part and serialize the whole
 * document. The SimConnect.cfg functions write an INI text that opens with a mark and read it
 * back, so a later run can tell its own file from one the user wrote.
 */
#include "tools/setup/file_edits.h"

#include "tools/setup/server_list.h"
#include "tools/setup/xml_file.h"

#include <sstream>

namespace setup {

namespace {

// Opens the text ClientSettingsText writes; IsOwnClientSettings tests only for this prefix, so
// changing it makes files written earlier look foreign.
constexpr char kOwnSettingsMark[] = "; Written by pitchwork-setup proton-link";

EditResult Fail(std::string problem) {
    EditResult result;
    result.problem = std::move(problem);
    return result;
}

EditResult Bytes(std::string bytes) {
    EditResult result;
    result.ok = true;
    result.bytes = std::move(bytes);
    return result;
}

EditResult LeaveAsIs() {
    EditResult result;
    result.ok = true;
    result.leaveAsIs = true;
    return result;
}

// An XML document without an encoding declaration is UTF-8, so that name is what the messages
// show.
std::string Declared(const XmlFile& file) {
    return file.declaredEncoding.empty() ? std::string("UTF-8") : file.declaredEncoding;
}

} // namespace

std::string BrokenFileMessage(const std::string& path, const XmlProblem& problem) {
    std::string message = path + " is not well-formed XML";
    // With no line above 0, the message names no place.
    if (problem.line > 0) {
        message += " at line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column);
    }
    message +=
        " (" + problem.what +
        "). It was left as it is. Mend it there in a text editor (or put back a "
        "backup of it), or move it out of the folder (the simulator then starts without the add-ons it "
        "lists) and run this again to start a new one.";
    return message;
}

namespace {

// Written back, such a character would become a question mark.
std::string UnwritableMessage(const std::string& path, const XmlFile& file) {
    return path + " is declared " + Declared(file) +
           " but holds a character reference to a character outside that encoding; it was left as it is. "
           "Write "
           "that character differently (or take it out) and run this again.";
}

} // namespace

EditResult EditStartList(const std::string& path, const std::optional<std::string>& current,
                         const std::optional<LaunchEntry>& entry) {
    XmlFile file;
    XmlProblem problem;
    // A missing file skips parsing and leaves file without a root element, so an entry to put
    // starts a new document below.
    if (current && !ParseXml(*current, &file, &problem)) {
        return Fail(BrokenFileMessage(path, problem));
    }
    if (!DocumentEncodable(file)) {
        return Fail(UnwritableMessage(path, file));
    }
    if (const std::string wrong = StartListProblem(file); !wrong.empty()) {
        return Fail(path + " is not a start list: " + wrong +
                    ". It was left as it is; move it out of the folder "
                    "and run this again to start a new one.");
    }
    if (!entry) {
        // Removing from a file that held no entry reports leave-as-is, so UpdateFile neither backs
        // it up nor writes it.
        return RemoveLaunchEntries(file) ? Bytes(SerializeXml(file)) : LeaveAsIs();
    }
    if (!RootElement(file)) {
        // No file, or only blanks: the usual document, in the simulator's
        // encoding when the entry fits it.
        (void)ParseXml(EmptyStartListText(true), &file, &problem);
        // When the entry's path or command line cannot be held in the first document's encoding,
        // the other empty document is parsed in its place.
        if (!Encodable(file, entry->path) || !Encodable(file, entry->commandLine)) {
            (void)ParseXml(EmptyStartListText(false), &file, &problem);
        }
    } else if (!Encodable(file, entry->path) || !Encodable(file, entry->commandLine)) {
        // An existing document keeps its declared encoding; it is not converted to fit the entry.
        return Fail(path + " is declared " + Declared(file) + ", which cannot hold the path " + entry->path +
                    " or " + entry->commandLine +
                    ". It was left as it is; put Pitchwork in a folder whose name "
                    "it can hold and run this again.");
    }
    PutLaunchEntry(file, *entry);
    return Bytes(SerializeXml(file));
}

EditResult EditServerList(const std::string& path, const std::optional<std::string>& current,
                          std::optional<std::uint16_t> port) {
    // With no file, removal has nothing to do, but adding needs the simulator's own file first.
    if (!current) {
        if (!port) {
            return LeaveAsIs();
        }
        return Fail(path + " does not exist. The simulator writes it at its first start: start the simulator "
                           "once in this prefix, quit it, and run this again.");
    }
    XmlFile file;
    XmlProblem problem;
    if (!ParseXml(*current, &file, &problem)) {
        return Fail(BrokenFileMessage(path, problem));
    }
    if (!DocumentEncodable(file)) {
        return Fail(UnwritableMessage(path, file));
    }
    if (const std::string wrong = ServerListProblem(file); !wrong.empty()) {
        return Fail(path + " is not the simulator's server list: " + wrong +
                    ". It was left as it is; put back a backup of it or let the simulator write a new one.");
    }
    if (!port) {
        return RemovePitchworkServers(file) ? Bytes(SerializeXml(file)) : LeaveAsIs();
    }
    PutPitchworkServer(file, *port);
    return Bytes(SerializeXml(file));
}

std::string ClientSettingsText(std::uint16_t port) {
    return std::string(kOwnSettingsMark) +
           ": the simulator under Proton listens here.\n"
           "; pitchwork-setup proton-link --remove undoes it.\n"
           "[SimConnect]\n"
           "Protocol=IPv4\n"
           "Address=" +
           kLoopbackAddress + "\nPort=" + std::to_string(port) + "\n";
}

bool IsOwnClientSettings(const std::string& text) {
    // rfind from position 0 only matches at the start, so the mark must open the text.
    return text.rfind(kOwnSettingsMark, 0) == 0;
}

std::optional<std::uint16_t> ClientSettingsPort(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // Only the first Port= line counts; when its value is not a port 1..65535 the result is none,
    // even if a later line holds one. A trailing CR is cut so Windows line ends parse too:
    // "Port=5000\r" gives 5000.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("Port=", 0) == 0) {
            return ParsePort(line.substr(5));
        }
    }
    return std::nullopt;
}

} // namespace setup
