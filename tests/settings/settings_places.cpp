/*
 * Test helpers that put settings files and port values where the test controls them.
 * SettingsPlaces makes three folders under a temporary root, moves the current directory into
 * "current", and elsewhere than Windows points HOME and XDG_CONFIG_DIRS at them. It keeps the old
 * values for its destructor. ScratchPortValues isolates port values: on Windows it redirects
 * HKEY_CURRENT_USER to a per-process scratch key, elsewhere it saves two environment variables. A
 * file-level flag records that one is alive, and the port-value functions fail the test without
 * it.
 */
#include "tests/settings/settings_places.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

namespace {

// Indexed by Place's value, so the order must match the enum: CommonDocuments 0, UserDocuments 1,
// Current 2.
const char* const kFolderNames[3] = {"common", "user", "current"};

#ifndef _WIN32
// Returns nullopt for an unset variable, so Restore can unset it again rather than set it empty.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}
#else
// The key under HKEY_CURRENT_USER that port values are written to; with a ScratchPortValues alive,
// the writes land in the scratch key.
const char kPortKey[] = "SOFTWARE\\Microsoft\\Microsoft Games\\KittyHawk";

void SetRegistryValue(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kPortKey, name, type, data, size), ERROR_SUCCESS) << name;
}
#endif

// True from construction to destruction of a ScratchPortValues.
bool ScratchAlive = false;

} // namespace

SettingsPlaces::SettingsPlaces() {
    for (const char* name : kFolderNames) {
        std::filesystem::create_directory(root_.Path() / name);
    }
    // Saved before the move, so the destructor can return there.
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(Folder(Place::Current));
#ifndef _WIN32
    previousHome_ = Variable("HOME");
    previousConfigHome_ = Variable("XDG_CONFIG_HOME");
    previousConfigDirs_ = Variable("XDG_CONFIG_DIRS");
    // The user documents folder is $HOME/Documents when user-dirs.dirs names none.
    const auto home = root_.Path() / "home";
    std::filesystem::create_directories(home / ".config");
    // The default user documents folder is HOME/Documents; this symlink makes it resolve into the
    // test's "user" folder without a user-dirs.dirs.
    std::filesystem::create_directory_symlink(Folder(Place::UserDocuments), home / "Documents");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // The single common folder becomes the common documents folder as the first entry of
    // XDG_CONFIG_DIRS.
    setenv("XDG_CONFIG_DIRS", Folder(Place::CommonDocuments).c_str(), 1);
#endif
}

SettingsPlaces::~SettingsPlaces() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing if the old folder has gone.
    std::filesystem::current_path(previousFolder_, error);
#ifndef _WIN32
    Restore("HOME", previousHome_);
    Restore("XDG_CONFIG_HOME", previousConfigHome_);
    Restore("XDG_CONFIG_DIRS", previousConfigDirs_);
#endif
}

bool SettingsPlaces::DocumentsOwned() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

std::filesystem::path SettingsPlaces::Folder(Place place) const {
    return root_.Path() / kFolderNames[static_cast<int>(place)];
}

std::filesystem::path SettingsPlaces::Write(Place place, const std::string& text) const {
    auto path = Folder(place) / "SimConnect.cfg";
    // WriteFile takes a path relative to the root: root/user/SimConnect.cfg becomes
    // "user/SimConnect.cfg".
    root_.WriteFile(std::filesystem::relative(path, root_.Path()).string(), text);
    return path;
}

// Only on Windows are the real documents folders used, so only there can a file outside the test's
// folders turn up.
std::optional<std::string> SettingsPlaces::ForeignSettingsFile() {
#ifdef _WIN32
    for (const char* variable : {"PUBLIC", "USERPROFILE"}) {
        const char* folder = std::getenv(variable);
        if (folder == nullptr) {
            continue;
        }
        const auto path = std::filesystem::path(folder) / "Documents" / "SimConnect.cfg";
        std::error_code error;
        if (std::filesystem::exists(path, error)) {
            return path.string();
        }
    }
#endif
    return std::nullopt;
}

ScratchPortValues::ScratchPortValues() {
#ifdef _WIN32
    // The process id in the name keeps test processes that run at once from sharing a scratch key.
    scratchName_ = "Software\\Pitchwork test scratch " + std::to_string(GetCurrentProcessId());
    HKEY scratch = nullptr;
    // On failure scratch_ stays null, and the destructor then skips the close and the delete.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, scratchName_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, scratch) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no scratch registry key";
    }
    scratch_ = scratch;
#else
    previousIPv4_ = Variable("SimConnect_Port_IPv4");
    previousIPv6_ = Variable("SimConnect_Port_IPv6");
#endif
    ScratchAlive = true;
}

ScratchPortValues::~ScratchPortValues() {
    ScratchAlive = false;
#ifdef _WIN32
    // The override is removed first, so the delete below acts on the real HKEY_CURRENT_USER, where
    // the scratch key was created.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (scratch_ != nullptr) {
        RegCloseKey(static_cast<HKEY>(scratch_));
        RegDeleteTreeA(HKEY_CURRENT_USER, scratchName_.c_str());
    }
#else
    Restore("SimConnect_Port_IPv4", previousIPv4_);
    Restore("SimConnect_Port_IPv6", previousIPv6_);
#endif
}

void SetPortValue(const char* name, const std::string& text) {
    ASSERT_TRUE(ScratchAlive) << "port values are set inside a ScratchPortValues only";
#ifdef _WIN32
    // The size includes the terminating NUL.
    SetRegistryValue(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
#else
    setenv(name, text.c_str(), 1);
#endif
}

void SetPortValueBinary([[maybe_unused]] const char* name, [[maybe_unused]] const std::string& hex) {
    ASSERT_TRUE(ScratchAlive) << "port values are set inside a ScratchPortValues only";
#ifdef _WIN32
    std::string bytes;
    // Each pair of hex digits becomes one byte and an odd last digit is dropped: "0a1" gives the
    // single byte 0x0a.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    SetRegistryValue(name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
#else
    FAIL() << "binary port values exist only in the registry";
#endif
}

void RemovePortValue(const char* name) {
    ASSERT_TRUE(ScratchAlive) << "port values are removed inside a ScratchPortValues only";
#ifdef _WIN32
    // Absent already is fine: the answer is not looked at.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kPortKey, name);
#else
    unsetenv(name);
#endif
}

} // namespace testsupport
