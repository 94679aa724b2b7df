#pragma once

// A fake input tree for the Linux controller service: what the kernel shows
// under /sys/class/input and /dev/input, laid out in a temporary folder that
// PITCHWORK_INPUT_ROOT points at.

#include "tests/support/temp_folder.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// The kernel's text of a key bitmap holding these codes: 64-bit words in
// hexadecimal, the most significant first, leading zero words left out.
std::string KeyBitmapText(std::initializer_list<unsigned> codes);

class InputTree {
public:
    enum class Node { Fifo, Missing };

    const std::filesystem::path& Root() const { return folder_.Path(); }

    // sys/class/input/eventN/device/{capabilities/key,name} with the texts as
    // given, and dev/input/eventN.
    void AddDevice(unsigned number, const std::string& keyBitmap, const std::string& nameFile,
                   Node node = Node::Fifo) const;

    std::filesystem::path NodePath(unsigned number) const;

private:
    TempFolder folder_;
};

// The bytes of one event record as the kernel hands it to a reader on x86-64:
// the time (two 64-bit words), then type, code (16 bits each) and value (32 bits).
std::string EventRecord(unsigned type, unsigned code, int value);

} // namespace testsupport
