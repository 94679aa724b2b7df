#pragma once

// A fake input tree for the Linux controller service: what the kernel shows
// under /sys/class/input and /dev/input, laid out in a temporary folder that
// PITCHWORK_INPUT_ROOT points at.

#include "tests/support/temp_folder.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The kernel's text of a key bitmap holding these codes: 64-bit words in
// hexadecimal, the most significant first, leading zero words left out.
std::string KeyBitmapText(std::initializer_list<unsigned> codes);
std::string KeyBitmapText(const std::vector<unsigned>& codes);

class InputTree {
public:
    enum class Node { Fifo, Missing };

    InputTree() = default;
    ~InputTree();
    InputTree(const InputTree&) = delete;
    InputTree& operator=(const InputTree&) = delete;

    const std::filesystem::path& Root() const { return folder_.Path(); }

    // sys/class/input/eventN/device/{capabilities/key,name} with the texts as
    // given, and dev/input/eventN.
    void AddDevice(unsigned number, const std::string& keyBitmap, const std::string& nameFile,
                   Node node = Node::Fifo) const;

    // Another attribute of sys/class/input/eventN/device, such as
    // "capabilities/abs" or "properties".
    void SetAttribute(unsigned number, const std::string& name, const std::string& text) const;

    std::filesystem::path NodePath(unsigned number) const;

    // Plays the kernel's part for the FIFO of eventN: while this writer is
    // open the device is attached. Opening it needs no reader; the tree
    // closes it. Answers the descriptor.
    int Attach(unsigned number);
    // Hands event records to the readers of eventN, attaching it first if needed.
    void Write(unsigned number, const std::string& records);
    // The device goes away: its writer closes (a reader then reads 0 bytes,
    // as from a node that disappeared) and its entries leave both trees.
    void Unplug(unsigned number);

private:
    TempFolder folder_;
    std::map<unsigned, int> writers_;
};

// The bytes of one event record as the kernel hands it to a reader on x86-64:
// the time (two 64-bit words), then type, code (16 bits each) and value (32 bits).
std::string EventRecord(unsigned type, unsigned code, int value);

} // namespace testsupport
