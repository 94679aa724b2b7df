// The console at the program's start and end. Tests run with their standard
// input and output on pipes, sharing whatever console the test runner has, as
// a program started from a shell or a script does: its console is not its own.
#include "platform/console.h"
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(Console, NotItsOwnWhenStartedWithPipes) {
    // So the program neither closes the console window at the quit nor asks
    // for Enter before exit code 1 (which would hang a script).
    EXPECT_FALSE(platform::ConsoleClosesWithProgram());
}

TEST(Console, TheQuitWithoutAWindowOfItsOwnLeavesTheProgramRunning) {
    // A window sent WM_CLOSE would end this process at once.
    platform::CloseConsoleWindow(platform::GetConsoleWindowHandle());
    platform::CloseConsoleWindow(nullptr);
    SUCCEED() << "still running";
}

#ifdef _WIN32

// Set when the test runs where it must have a console of its own.
bool OwnConsoleRequired = false;

// The console this process was started with, when it is its own (as a
// double click makes one); the registration under a terminal gives it one.
class OwnConsole : public testing::Test {
protected:
    void SetUp() override {
        input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD processes[2] = {};
        DWORD mode = 0;
        if (input_ == INVALID_HANDLE_VALUE || GetConsoleMode(input_, &mode) == 0 ||
            GetConsoleProcessList(processes, 2) != 1) {
            ASSERT_FALSE(OwnConsoleRequired) << "no console of its own";
            GTEST_SKIP() << "no console of its own";
        }
        ASSERT_NE(GetConsoleMode(input_, &before_), 0);
    }
    void TearDown() override {
        platform::RestoreConsole();
        if (child_.hProcess != nullptr) {
            TerminateProcess(child_.hProcess, 0);
            WaitForSingleObject(child_.hProcess, INFINITE);
            CloseHandle(child_.hProcess);
            CloseHandle(child_.hThread);
        }
        if (input_ != INVALID_HANDLE_VALUE) {
            SetConsoleMode(input_, before_ | ENABLE_EXTENDED_FLAGS);
            CloseHandle(input_);
        }
    }

    DWORD Mode() const {
        DWORD mode = 0;
        EXPECT_NE(GetConsoleMode(input_, &mode), 0);
        return mode;
    }

    // A second process on the console, as the user's shell is.
    void ShareConsole() {
        wchar_t path[MAX_PATH] = {};
        ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
        std::wstring command = L"\"" + std::wstring(path) + L"\" --hold";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &child_),
                  0);
        DWORD processes[4] = {};
        for (int i = 0; i < 1000 && GetConsoleProcessList(processes, 4) < 2; ++i) {
            Sleep(10);
        }
        ASSERT_GE(GetConsoleProcessList(processes, 4), 2u);
    }

    HANDLE input_ = INVALID_HANDLE_VALUE;
    DWORD before_ = 0;
    PROCESS_INFORMATION child_{};
};

constexpr DWORD kTyping = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

TEST_F(OwnConsole, QuickEditIsOffWhileTheProgramRunsAndTheUsersModeComesBack) {
    const DWORD users = ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE | kTyping;
    ASSERT_NE(SetConsoleMode(input_, users), 0);
    ASSERT_EQ(Mode(), users);

    ASSERT_TRUE(platform::PrepareConsole());
    EXPECT_EQ(Mode(), users & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
    // A second start-up call must not keep the changed mode as the user's.
    EXPECT_FALSE(platform::PrepareConsole());

    platform::RestoreConsole();
    EXPECT_EQ(Mode(), users);
    platform::RestoreConsole();
    EXPECT_EQ(Mode(), users);
}

TEST_F(OwnConsole, AUserWithoutQuickEditKeepsItOff) {
    const DWORD users = ENABLE_EXTENDED_FLAGS | kTyping;
    ASSERT_NE(SetConsoleMode(input_, users), 0);
    ASSERT_TRUE(platform::PrepareConsole());
    platform::RestoreConsole();
    EXPECT_EQ(Mode(), users);
}

TEST_F(OwnConsole, ASharedConsoleIsLeftAsItIs) {
    const DWORD users = ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | kTyping;
    ASSERT_NE(SetConsoleMode(input_, users), 0);
    ShareConsole();
    EXPECT_FALSE(platform::PrepareConsole());
    EXPECT_EQ(Mode(), users);
}

#endif

// The status line's condition: a console a person reads, never a file.
TEST(Console, OnlyAnInteractiveConsoleCounts) {
    std::FILE* file = platform::OpenScratchFile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::IsInteractiveConsole(file));
    EXPECT_EQ(platform::ConsoleColumns(file), 0);
    std::fclose(file);
    EXPECT_FALSE(platform::IsInteractiveConsole(nullptr));
#ifdef _WIN32
    // NUL is a character device, but no console.
    std::FILE* nul = std::fopen("NUL", "w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(platform::IsInteractiveConsole(nul));
    std::fclose(nul);
#endif
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The second process of ASharedConsoleIsLeftAsItIs: it only sits on the console.
    if (argc == 2 && std::string(argv[1]) == "--hold") {
        Sleep(60000);
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--own-console") {
        OwnConsoleRequired = true;
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
