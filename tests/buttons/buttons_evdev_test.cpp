// The real pitchwork-buttons against a fake controller tree: the listing as
// the user sees it, a controller it cannot open, and live button numbers in
// the kernel's joystick order.
#include "tests/support/child_process.h"
#include "tests/support/input_tree.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using testsupport::EventRecord;
using testsupport::KeyBitmapText;

constexpr std::uint32_t kTimeoutMs = 20000;
constexpr unsigned kEvKey = 1;
constexpr unsigned kEvSyn = 0;

TEST(ButtonFinderProgram, ListsTheControllersAndShowsHeldButtons) {
    testsupport::InputTree tree;
    // A stick whose trigger buttons come first and a thumb button (0x100
    // range) that the kernel's joystick numbering puts after them.
    tree.AddDevice(2, KeyBitmapText({0x101, 0x120, 0x121, 0x122, 0x123}), "Test Stick\n");
    tree.AddDevice(5, KeyBitmapText({0x110, 0x111}), "A Mouse\n"); // no joystick buttons: not listed
    tree.AddDevice(7, KeyBitmapText({0x120, 0x121}), "Locked Pad\n", testsupport::InputTree::Node::Missing);
    tree.Attach(2); // plugged in: its node has a writer
    setenv("PITCHWORK_INPUT_ROOT", tree.Root().c_str(), 1);

    testsupport::ChildProcess finder;
    ASSERT_TRUE(finder.Start(
        std::filesystem::absolute(testsupport::SiblingProgram("pitchwork-buttons")).string(), {}));
    unsetenv("PITCHWORK_INPUT_ROOT");
    std::vector<std::string> listing;
    ASSERT_TRUE(finder.WaitForLine(
        "Press buttons to see their numbers as Pitchwork counts them; Ctrl+C ends.", kTimeoutMs, &listing));
    const std::string node = (tree.Root() / "dev/input/event7").string();
    EXPECT_EQ(listing,
              (std::vector<std::string>{
                  "Game controllers (put the name between the quotes, exactly, after the = on line 1 of "
                  "Pitchwork.cfg):",
                  "Controller 1 \"Test Stick\"",
                  "    line 1 of Pitchwork.cfg: Joystick=Test Stick",
                  "Controller 2 \"Locked Pad\"",
                  "    line 1 of Pitchwork.cfg: Joystick=Locked Pad",
                  "    cannot be read: cannot open " + node + ": No such file or directory",
              }));

    const auto send = [&](unsigned code, int value) {
        tree.Write(2, EventRecord(kEvKey, code, value) + EventRecord(kEvSyn, 0, 0));
    };
    std::string line;
    send(0x123, 1); // the fourth joystick button: button 3
    ASSERT_TRUE(finder.ReadLine(&line, kTimeoutMs));
    EXPECT_EQ(line, "Controller 1 \"Test Stick\": button 3: elevator trim up");
    send(0x101, 1); // numbered after the 0x120 range: button 4
    ASSERT_TRUE(finder.ReadLine(&line, kTimeoutMs));
    EXPECT_EQ(line, "Controller 1 \"Test Stick\": button 3: elevator trim up; button 4: aileron trim down");
    send(0x123, 0);
    send(0x101, 0);
    ASSERT_TRUE(finder.ReadLine(&line, kTimeoutMs));
    if (line != "Controller 1 \"Test Stick\": no button held") { // the two releases may land in two polls
        EXPECT_EQ(line, "Controller 1 \"Test Stick\": button 4: aileron trim down");
        ASSERT_TRUE(finder.ReadLine(&line, kTimeoutMs));
        EXPECT_EQ(line, "Controller 1 \"Test Stick\": no button held");
    }
    EXPECT_TRUE(finder.Running()); // it goes on until it is stopped
    finder.Kill();
}

TEST(ButtonFinderProgram, SaysSoWhenNoControllerIsAttached) {
    testsupport::InputTree tree;
    setenv("PITCHWORK_INPUT_ROOT", tree.Root().c_str(), 1);
    testsupport::ChildProcess finder;
    ASSERT_TRUE(finder.Start(
        std::filesystem::absolute(testsupport::SiblingProgram("pitchwork-buttons")).string(), {}));
    unsetenv("PITCHWORK_INPUT_ROOT");
    EXPECT_EQ(finder.ReadRest(kTimeoutMs), "No joysticks connected\n");
    int exitCode = -1;
    ASSERT_TRUE(finder.Wait(kTimeoutMs, &exitCode));
    EXPECT_EQ(exitCode, 1);
}

} // namespace
