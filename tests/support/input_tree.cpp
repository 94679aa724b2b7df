/*
 * Builds fake input-device entries inside the InputTree's temporary folder and plays the writing
 * side of their event nodes. AddDevice and SetAttribute write attribute files under
 * sys/class/input/eventN/device, and AddDevice can also make dev/input/eventN as a FIFO. Attach
 * opens that FIFO once and keeps its descriptor in writers_; Write reuses it, and Unplug or the
 * destructor closes it. KeyBitmapText and EventRecord produce the texts and bytes to feed in.
 */
#include "tests/support/input_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testsupport {

std::string KeyBitmapText(std::initializer_list<unsigned> codes) {
    return KeyBitmapText(std::vector<unsigned>(codes));
}

// Sets bit code%64 of word code/64, then prints the words from the highest down. Codes {1, 65}
// give "2 2\n", and {130} gives "4 0 0\n", keeping the zero words below the highest. An empty list
// gives "0\n".
std::string KeyBitmapText(const std::vector<unsigned>& codes) {
    std::map<unsigned, unsigned long long> words;
    unsigned highest = 0;
    for (unsigned code : codes) {
        words[code / 64] |= 1ull << (code % 64);
        highest = std::max(highest, code / 64);
    }
    if (words.empty()) {
        return "0\n";
    }
    std::string text;
    char word[32];
    // Counts down from highest to 0 inclusive; testing before the decrement keeps the unsigned
    // index from wrapping below zero.
    for (unsigned index = highest + 1; index-- > 0;) {
        (void)std::snprintf(word, sizeof word, "%llx", words.count(index) != 0 ? words[index] : 0ull);
        text += word;
        text += index == 0 ? "\n" : " ";
    }
    return text;
}

void InputTree::AddDevice(unsigned number, const std::string& keyBitmap, const std::string& nameFile,
                          Node node) const {
    const std::string event = "event" + std::to_string(number);
    const auto device = std::filesystem::path("sys/class/input") / event / "device";
    std::filesystem::create_directories(Root() / device / "capabilities");
    folder_.WriteFile((device / "capabilities" / "key").string(), keyBitmap);
    folder_.WriteFile((device / "name").string(), nameFile);
    std::filesystem::create_directories(Root() / "dev/input");
#ifndef _WIN32
    // With Node::Missing only the dev/input folder is made, so the device has sysfs entries but no
    // node.
    if (node == Node::Fifo && mkfifo(NodePath(number).c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create the event node " + NodePath(number).string());
    }
#else
    (void)node;
#endif
}

void InputTree::SetAttribute(unsigned number, const std::string& name, const std::string& text) const {
    const auto path =
        std::filesystem::path("sys/class/input") / ("event" + std::to_string(number)) / "device" / name;
    std::filesystem::create_directories((Root() / path).parent_path());
    folder_.WriteFile(path.string(), text);
}

std::filesystem::path InputTree::NodePath(unsigned number) const {
    return Root() / "dev/input" / ("event" + std::to_string(number));
}

#ifndef _WIN32
InputTree::~InputTree() {
    for (const auto& [number, fd] : writers_) {
        close(fd);
    }
}

// A number already attached gets its cached descriptor back, so repeated calls share one writer.
// AddDevice with Node::Fifo must come first, or the open fails and this throws.
int InputTree::Attach(unsigned number) {
    const auto found = writers_.find(number);
    if (found != writers_.end()) {
        return found->second;
    }
    // Read and write: a FIFO opened so needs no reader on the other end.
    const int fd = open(NodePath(number).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the event node " + NodePath(number).string());
    }
    writers_[number] = fd;
    return fd;
}

void InputTree::Write(unsigned number, const std::string& records) {
    const int fd = Attach(number);
    // A short or failed write throws. The descriptor is nonblocking, so a full FIFO fails here
    // rather than waiting for the reader.
    if (write(fd, records.data(), records.size()) != static_cast<ssize_t>(records.size())) {
        throw std::runtime_error("cannot write to the event node " + NodePath(number).string());
    }
}

// Closes the writer before removing the entries. For a number that was never attached, this only
// removes the entries, and a node that is already gone is no error for remove.
void InputTree::Unplug(unsigned number) {
    const auto found = writers_.find(number);
    if (found != writers_.end()) {
        close(found->second);
        writers_.erase(found);
    }
    std::filesystem::remove_all(Root() / "sys/class/input" / ("event" + std::to_string(number)));
    std::filesystem::remove(NodePath(number));
}
#else
InputTree::~InputTree() = default;
#endif

std::string EventRecord(unsigned type, unsigned code, int value) {
    // Lays the fields out least significant byte first. The value goes through unsigned, so -1 is
    // stored as four 0xFF bytes.
    std::string bytes(24, '\0');
    auto store = [&](std::size_t at, unsigned long long v, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    store(0, 1700000000, 8); // seconds
    store(8, 250000, 8);     // microseconds
    store(16, type, 2);
    store(18, code, 2);
    store(20, static_cast<unsigned>(value), 4);
    return bytes;
}

} // namespace testsupport
