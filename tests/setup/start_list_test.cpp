// pitchwork-setup autostart on fake installations: what exe.xml becomes, byte
// for byte, and what is left alone.

#include "tests/setup/sim_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using setuptest::Edition;
using setuptest::FilesStartingWith;
using setuptest::ReadBytes;
using setuptest::SimTree;
using setuptest::WriteBytes;

// The entry as the tool lays it out, in the document's indentation and line end.
std::string Entry(const std::string& indent, const std::string& step, const std::string& eol,
                  const SimTree& tree) {
    // in is one level deeper than indent. Entry("  ", "  ", "\n", t) starts "  <Launch.Addon>\n
    // <Name>Pitchwork</Name>\n" and ends in "  </Launch.Addon>" with no line end, which callers
    // add.
    const std::string in = indent + step;
    return indent + "<Launch.Addon>" + eol + in + "<Name>Pitchwork</Name>" + eol + in +
           "<Disabled>False</Disabled>" + eol + in + "<Path>" + tree.ExpectedProgram() + "</Path>" + eol +
           in + "<CommandLine>" + tree.ExpectedCommandLine() + "</CommandLine>" + eol + in +
           "<NewConsole>True</NewConsole>" + eol + indent + "</Launch.Addon>";
}

// A typical start list with LF line ends: two other add-ons, an entity in a command line, comments
// and an entry turned off. All of it must come back byte for byte.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!-- Add-ons that start with the simulator -->\n"
                          "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\n"
                          "  <Descr>Auto launch external applications on MSFS start</Descr>\n"
                          "  <Filename>exe.xml</Filename>\n"
                          "  <Disabled>False</Disabled>\n"
                          "  <Launch.ManualLoad>False</Launch.ManualLoad>\n"
                          "  <Launch.Addon>\n"
                          "    <Name>FSUIPC7</Name>\n"
                          "    <Disabled>False</Disabled>\n"
                          "    <Path>C:\\FSUIPC7\\FSUIPC7.exe</Path>\n"
                          "    <CommandLine>-auto &amp; -quiet</CommandLine>\n"
                          "  </Launch.Addon>\n"
                          "  <!-- the tracker: off for now -->\n"
                          "  <Launch.Addon>\n"
                          "    <Name>Volanta</Name>\n"
                          "    <Disabled>True</Disabled>\n"
                          "    <Path>C:\\Users\\me\\AppData\\Local\\Volanta\\Volanta.exe</Path>\n"
                          "    <CommandLine></CommandLine>\n"
                          "  </Launch.Addon>\n";
// A third entry without Disabled or CommandLine. It sits after the head, so the new entry has to
// go after it.
const std::string kThird = "  <Launch.Addon>\n"
                           "    <Name>Navigraph Simlink</Name>\n"
                           "    <Path>C:\\Program Files\\Navigraph\\Simlink\\simlink.exe</Path>\n"
                           "  </Launch.Addon>\n";
const std::string kTail = "</SimBase.Document>\n";

// Declared Windows-1252, CR LF and tabs; bytes outside ASCII in another entry
// and in a comment (0x80 is the euro sign there, no Latin-1 character).
const std::string kLatinHead = "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                               "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\r\n"
                               "\t<Descr>Launch</Descr>\r\n"
                               "\t<!-- 5 \x80 a month -->\r\n"
                               "\t<Launch.Addon>\r\n"
                               "\t\t<Name>Caf\xE9 Radar</Name>\r\n"
                               "\t\t<Path>C:\\Users\\Ren\xE9\x65\\Caf\xE9\\radar.exe</Path>\r\n"
                               "\t</Launch.Addon>";
// The tail begins with the line end that finishes the last entry of the head.
const std::string kLatinTail = "\r\n</SimBase.Document>\r\n";

// An earlier Pitchwork entry, turned off and pointing to another path. It appears twice in
// PitchworkAlreadyThere.
const std::string kOldEntry = "  <Launch.Addon>\n"
                              "    <Name>Pitchwork</Name>\n"
                              "    <Disabled>True</Disabled>\n"
                              "    <Path>D:\\old\\Pitchwork.exe</Path>\n"
                              "  </Launch.Addon>\n";

std::string NewDocument(const std::string& entry) {
    // The file the tool creates when there was none or it was empty: declared Windows-1252, CR LF,
    // two-space indent. An empty entry gives the bare document that --remove leaves behind.
    return "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
           "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\r\n"
           "  <Descr>Auto launch external applications on MSFS start</Descr>\r\n"
           "  <Filename>exe.xml</Filename>\r\n"
           "  <Disabled>False</Disabled>\r\n"
           "  <Launch.ManualLoad>False</Launch.ManualLoad>" +
           (entry.empty() ? "" : "\r\n" + entry) + "\r\n</SimBase.Document>\r\n";
}

// One start list to run through add, repeat, status and remove, with the bytes expected after
// adding and after removing.
struct StartListCase {
    const char* label;
    // An empty string differs from nullopt: EmptyFile writes an empty exe.xml, while NoFile writes
    // none.
    std::optional<std::string> original; // none: no exe.xml
    // Each gets the tree, to name the program where it stands.
    std::string (*added)(const SimTree&);
    std::string (*removed)(); // after --remove
};

// NoFile and EmptyFile both end as NewDocument. All other cases keep their original bytes and gain
// the entry before the closing tag, in the file's own indent and line end.
const StartListCase kCases[] = {
    {"NoFile", std::nullopt, [](const SimTree& t) { return NewDocument(Entry("  ", "  ", "\r\n", t)); },
     [] { return NewDocument(""); }},
    {"EmptyFile", std::string(), [](const SimTree& t) { return NewDocument(Entry("  ", "  ", "\r\n", t)); },
     [] { return NewDocument(""); }},
    {"ThreeAddOnsAndComments", kHead + kThird + kTail,
     [](const SimTree& t) { return kHead + kThird + Entry("  ", "  ", "\n", t) + "\n" + kTail; },
     [] { return kHead + kThird + kTail; }},
    {"Utf8WithByteOrderMark", "\xEF\xBB\xBF" + kHead + kTail,
     [](const SimTree& t) { return "\xEF\xBB\xBF" + kHead + Entry("  ", "  ", "\n", t) + "\n" + kTail; },
     [] { return "\xEF\xBB\xBF" + kHead + kTail; }},
    {"Windows1252WithAccentedPath", kLatinHead + kLatinTail,
     [](const SimTree& t) { return kLatinHead + "\r\n" + Entry("\t", "\t", "\r\n", t) + kLatinTail; },
     [] { return kLatinHead + kLatinTail; }},
    // An old entry, turned off, and a second copy: updated in place, one left.
    {"PitchworkAlreadyThere", kHead + kOldEntry + kThird + kOldEntry + kTail,
     [](const SimTree& t) {
         // The first old entry is rewritten in place with all five fields. The second copy is
         // dropped, and the third entry stays where it was.
         return kHead +
                "  <Launch.Addon>\n    <Name>Pitchwork</Name>\n    <Disabled>False</Disabled>\n    <Path>" +
                t.ExpectedProgram() + "</Path>\n    <CommandLine>" + t.ExpectedCommandLine() +
                "</CommandLine>\n    <NewConsole>True</NewConsole>\n  </Launch.Addon>\n" + kThird + kTail;
     },
     [] { return kHead + kThird + kTail; }},
};

class StartList : public testing::TestWithParam<StartListCase> {};

TEST_P(StartList, AddsOnceKeepsTheRestAndRemovesAgain) {
    const StartListCase& c = GetParam();
    SimTree tree;
    const fs::path folder = tree.AddInstallation("2020", Edition::Steam);
    const fs::path file = folder / "exe.xml";
    // With no original, nothing is written, so the tool has to create exe.xml itself.
    if (c.original) {
        WriteBytes(file, *c.original);
    }

    const auto first = tree.Run(tree.Autostart());
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(ReadBytes(file), c.added(tree));
    if (c.original) {
        // An existing file gets exactly one backup holding its original bytes. A file the tool
        // created gets none.
        EXPECT_EQ(FilesStartingWith(folder, "exe.xml."),
                  std::vector<std::string>{"exe.xml.pitchwork-backup"});
        EXPECT_EQ(ReadBytes(folder / "exe.xml.pitchwork-backup"), *c.original);
    } else {
        EXPECT_TRUE(FilesStartingWith(folder, "exe.xml.").empty());
    }

    // Run twice, the file is the same, and no further backup piles up.
    const std::vector<std::string> before = FilesStartingWith(folder, "exe.xml");
    const auto second = tree.Run(tree.Autostart());
    EXPECT_EQ(second.exitCode, 0) << second.output;
    // The second run must not reorder, reindent or duplicate anything.
    EXPECT_EQ(ReadBytes(file), c.added(tree));
    EXPECT_EQ(FilesStartingWith(folder, "exe.xml"), before);

    const auto status = tree.Run({"status"});
    EXPECT_NE(status.output.find("starts Pitchwork"), std::string::npos) << status.output;
    // status names the program path the entry points to.
    EXPECT_NE(status.output.find("program:   " + tree.ExpectedProgram()), std::string::npos) << status.output;

    // Removal reuses the same arguments plus --remove, so on Linux it also carries --program.
    std::vector<std::string> remove = tree.Autostart();
    remove.push_back("--remove");
    const auto removed = tree.Run(remove);
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(ReadBytes(file), c.removed());
}

INSTANTIATE_TEST_SUITE_P(Files, StartList, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StartListCase>& info) { return info.param.label; });

// One start list the tool must refuse, with a phrase the output must contain.
struct BrokenCase {
    const char* label;
    std::string text;
    const char* says; // where it is broken, or how to mend it
};

const BrokenCase kBroken[] = {
    {"UnclosedEntry", "<?xml version=\"1.0\"?>\n<SimBase.Document>\n  <Launch.Addon>\n    <Name>A</Name>\n",
     "at line 4, column 19"},
    {"WrongEndTag", "<SimBase.Document>\n  <Launch.Addon>\n  </Launch.Addn>\n</SimBase.Document>\n",
     "at line 3, column 5"},
    {"TwoRoots", "<SimBase.Document/>\n<SimBase.Document/>\n", "more than one root element"},
    {"NotAStartList", "<html><body/></html>\n", "move it out of the folder"},
    // Latin-1 has no euro sign: written back, it would turn into a question mark.
    {"ReferenceOutsideItsEncoding",
     "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<SimBase.Document>\n  <Launch.Addon>\n"
     "    <Name>5 &#8364; Tool</Name>\n  </Launch.Addon>\n</SimBase.Document>\n",
     "character outside that encoding"},
};

class BrokenStartList : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenStartList, IsLeftUntouchedWithWhereAndHow) {
    const BrokenCase& c = GetParam();
    SimTree tree;
    // A Store installation, so refusals are also checked outside the Steam folders.
    const fs::path folder = tree.AddInstallation("2024", Edition::Store);
    WriteBytes(folder / "exe.xml", c.text);

    const auto run = tree.Run(tree.Autostart());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(folder / "exe.xml"), c.text);
    // No backup may appear for a file that was refused.
    EXPECT_EQ(FilesStartingWith(folder, "exe.xml"), std::vector<std::string>{"exe.xml"});
    // Every refusal says the file was left alone, and also where it is broken or how to mend it.
    EXPECT_NE(run.output.find("left as it is"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenStartList, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.label; });

TEST(StartListAccess, ReadOnlyFileIsReportedNotForced) {
    SimTree tree;
    const fs::path folder = tree.AddInstallation("2020", Edition::Store);
    const std::string original = kHead + kTail;
    WriteBytes(folder / "exe.xml", original);
    // Clearing all write bits makes the tool's write fail on the permissions.
    fs::permissions(folder / "exe.xml",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    const auto run = tree.Run(tree.Autostart());
    // The write bit comes back straight after the run, before any check can end the test.
    fs::permissions(folder / "exe.xml", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("read-only"), std::string::npos) << run.output;
    EXPECT_EQ(ReadBytes(folder / "exe.xml"), original);
    EXPECT_EQ(FilesStartingWith(folder, "exe.xml"), std::vector<std::string>{"exe.xml"});
}

#ifdef _WIN32
TEST(StartListAccess, FileHeldOpenByAnotherProgramIsReportedNotForced) {
    SimTree tree;
    const fs::path folder = tree.AddInstallation("2020", Edition::Steam);
    const std::string original = kHead + kTail;
    WriteBytes(folder / "exe.xml", original);
    // The handle allows other programs only to read, so opening the file for writing fails while
    // it is held.
    const HANDLE held = CreateFileW((folder / "exe.xml").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const auto run = tree.Run(tree.Autostart());
    // The handle is closed before the checks, so the file is free again whatever they find.
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("in use by another program"), std::string::npos) << run.output;
    EXPECT_EQ(ReadBytes(folder / "exe.xml"), original);
}
#endif

// A path that Windows-1252 cannot hold is refused for a file declared so, and
// makes a new file UTF-8.
TEST(StartListEncoding, APathTheDeclaredEncodingCannotHoldIsRefused) {
    SimTree tree;
    const fs::path latin = tree.AddInstallation("2020", Edition::Steam);
    const fs::path fresh = tree.AddInstallation("2024", Edition::Steam);
    WriteBytes(latin / "exe.xml", kLatinHead + kLatinTail);
    // The program sits in a folder with a non-ASCII UTF-8 name, passed through --program.
    const fs::path folder = tree.Root() / setuptest::FromUtf8("\xCE\xA9mega");
    fs::create_directories(folder);
    WriteBytes(folder / "Pitchwork.exe", "MZ");

    const auto run = tree.Run({"autostart", "--program", setuptest::Utf8(folder / "Pitchwork.exe")});
    // The refusal for one installation makes the whole run exit with 1, even though the other file
    // is written.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("declared Windows-1252, which cannot hold the path"), std::string::npos)
        << run.output;
    // The Windows-1252 file stays untouched, while the installation without a file gets a new one
    // declared UTF-8 that contains the name's bytes.
    EXPECT_EQ(ReadBytes(latin / "exe.xml"), kLatinHead + kLatinTail);
    const std::string created = ReadBytes(fresh / "exe.xml");
    EXPECT_EQ(created.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << created;
    EXPECT_NE(created.find("\xCE\xA9mega"), std::string::npos) << created;
}

TEST(StartListBackups, AreNumberedAndNeverOverwritten) {
    SimTree tree;
    const fs::path folder = tree.AddInstallation("2024", Edition::Steam);
    WriteBytes(folder / "exe.xml", kHead + kTail);
    // The plain backup name is already taken by unrelated content.
    WriteBytes(folder / "exe.xml.pitchwork-backup", "older");

    ASSERT_EQ(tree.Run(tree.Autostart()).exitCode, 0);
    EXPECT_EQ(ReadBytes(folder / "exe.xml.pitchwork-backup"), "older");
    // The tool falls back to the "-2" suffix instead of overwriting the existing backup.
    EXPECT_EQ(ReadBytes(folder / "exe.xml.pitchwork-backup-2"), kHead + kTail);
}

TEST(Installations, BothYearsSteamAndStoreAreFoundAtOnce) {
    SimTree tree;
    // Index 0 is 2020 Steam and index 3 is 2024 Store. The checks after the --sim run rely on that
    // order.
    const fs::path folders[] = {
        tree.AddInstallation("2020", Edition::Steam), tree.AddInstallation("2020", Edition::Store),
        tree.AddInstallation("2024", Edition::Steam), tree.AddInstallation("2024", Edition::Store)};

    const auto status = tree.Run({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.output.find("Simulator installations found: 4"), std::string::npos) << status.output;
    for (const char* name :
         {"Microsoft Flight Simulator 2020 (Steam)", "Microsoft Flight Simulator 2020 (Microsoft Store)",
          "Microsoft Flight Simulator 2024 (Steam)", "Microsoft Flight Simulator 2024 (Microsoft Store)"}) {
        EXPECT_NE(status.output.find(name), std::string::npos) << name << "\n" << status.output;
    }

    ASSERT_EQ(tree.Run(tree.Autostart()).exitCode, 0);
    for (const fs::path& folder : folders) {
        // Every edition and year gets the same newly created file.
        EXPECT_EQ(ReadBytes(folder / "exe.xml"), NewDocument(Entry("  ", "  ", "\r\n", tree))) << folder;
    }

    // --sim takes one year only.
    std::vector<std::string> only2024 = tree.Autostart();
    only2024.insert(only2024.end(), {"--remove", "--sim", "2024"});
    ASSERT_EQ(tree.Run(only2024).exitCode, 0);
    // The 2020 file keeps its entry and the 2024 Store file loses it.
    EXPECT_EQ(ReadBytes(folders[0] / "exe.xml"), NewDocument(Entry("  ", "  ", "\r\n", tree)));
    EXPECT_EQ(ReadBytes(folders[3] / "exe.xml"), NewDocument(""));
}

TEST(Installations, NoneFoundIsAnErrorThatSaysWhereItLooked) {
    SimTree tree;
    // No installation was added, so autostart has nothing to work on.
    const auto run = tree.Run(tree.Autostart());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("No simulator installation found"), std::string::npos) << run.output;
}

TEST(Asking, ChangesOnlyWhatTheUserAgreedTo) {
    SimTree tree;
#ifdef _WIN32
    const fs::path yes = tree.AddInstallation("2020", Edition::Steam);
    const fs::path no = tree.AddInstallation("2024", Edition::Steam);
    // With no arguments the tool asks once per installation. The first answer must reach the 2020
    // installation, so only its exe.xml is created.
    const auto run = tree.Run({}, {"y", "n"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::exists(yes / "exe.xml"));
    EXPECT_FALSE(fs::exists(no / "exe.xml"));
#else
    const fs::path folder = tree.AddInstallation("2020", Edition::Steam);
    WriteBytes(folder / "SimConnect.xml", "<SimBase.Document>\n</SimBase.Document>\n");
    // On Linux the question concerns the proton link. Declining leaves SimConnect.xml as it is and
    // writes no settings file.
    const auto declined = tree.Run({}, {"n"});
    EXPECT_EQ(declined.exitCode, 0) << declined.output;
    EXPECT_EQ(ReadBytes(folder / "SimConnect.xml"), "<SimBase.Document>\n</SimBase.Document>\n");
    EXPECT_FALSE(fs::exists(tree.ProgramFolder() / "SimConnect.cfg"));
    // End of input is no yes either.
    EXPECT_EQ(tree.Run({}, {}).exitCode, 0);
    EXPECT_FALSE(fs::exists(tree.ProgramFolder() / "SimConnect.cfg"));
    // Agreeing writes the settings file beside the fake Pitchwork.exe.
    const auto agreed = tree.Run({}, {"y"});
    EXPECT_EQ(agreed.exitCode, 0) << agreed.output;
    EXPECT_TRUE(fs::exists(tree.ProgramFolder() / "SimConnect.cfg"));
#endif
    // Every run without arguments starts by reporting how many installations it found.
    EXPECT_NE(tree.Run({}, {}).output.find("Simulator installations found: "), std::string::npos);
}

} // namespace
