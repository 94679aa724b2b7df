#include "tests/support/input_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace testsupport {

std::string KeyBitmapText(std::initializer_list<unsigned> codes) {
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
    if (node == Node::Fifo && mkfifo(NodePath(number).c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create the event node " + NodePath(number).string());
    }
#else
    (void)node;
#endif
}

std::filesystem::path InputTree::NodePath(unsigned number) const {
    return Root() / "dev/input" / ("event" + std::to_string(number));
}

std::string EventRecord(unsigned type, unsigned code, int value) {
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
