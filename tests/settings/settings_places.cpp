#include "tests/settings/settings_places.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

namespace {

const char* const kFolderNames[3] = {"common", "user", "current"};

#ifndef _WIN32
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
const char kPortKey[] = "HKCU\\SOFTWARE\\Microsoft\\Microsoft Games\\KittyHawk";

void RunReg(const std::string& arguments) {
    const ProcessResult result = RunCommand("reg " + arguments + " >NUL 2>&1");
    ASSERT_EQ(result.exitCode, 0) << "reg " << arguments;
}
#endif

} // namespace

SettingsPlaces::SettingsPlaces() {
    for (const char* name : kFolderNames) {
        std::filesystem::create_directory(root_.Path() / name);
    }
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(Folder(Place::Current));
#ifndef _WIN32
    previousHome_ = Variable("HOME");
    previousConfigHome_ = Variable("XDG_CONFIG_HOME");
    previousConfigDirs_ = Variable("XDG_CONFIG_DIRS");
    // The user documents folder is $HOME/Documents when user-dirs.dirs names none.
    const auto home = root_.Path() / "home";
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directory_symlink(Folder(Place::UserDocuments), home / "Documents");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_DIRS", Folder(Place::CommonDocuments).c_str(), 1);
#endif
}

SettingsPlaces::~SettingsPlaces() {
    std::error_code error;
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
    root_.WriteFile(std::filesystem::relative(path, root_.Path()).string(), text);
    return path;
}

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

void SetPortValue(const char* name, const std::string& text) {
#ifdef _WIN32
    RunReg("add " + Quote(kPortKey) + " /v " + name + " /t REG_SZ /d " + Quote(text) + " /f");
#else
    setenv(name, text.c_str(), 1);
#endif
}

void SetPortValueBinary([[maybe_unused]] const char* name, [[maybe_unused]] const std::string& hex) {
#ifdef _WIN32
    RunReg("add " + Quote(kPortKey) + " /v " + name + " /t REG_BINARY /d " + hex + " /f");
#else
    FAIL() << "binary port values exist only in the registry";
#endif
}

void RemovePortValue(const char* name) {
#ifdef _WIN32
    // Absent already is fine: the answer is not looked at.
    RunCommand("reg delete " + Quote(kPortKey) + " /v " + name + " /f >NUL 2>&1");
#else
    unsetenv(name);
#endif
}

} // namespace testsupport
