#pragma once

// Test control over where the client finds its settings: the three places of
// SimConnect.cfg and the simulator's two published port values.

#include "tests/support/temp_folder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

enum class Place { CommonDocuments = 0, UserDocuments = 1, Current = 2 };

// Three fresh folders for the three places, and the current directory moved
// into the third. On Linux the two documents folders are redirected there
// through the XDG variables. Windows offers no per-process redirect of its shell
// folders, so there only the current directory is the test's own: DocumentsOwned()
// is false and those two folders must hold no SimConnect.cfg.
// The destructor puts the current directory and the variables back.
class SettingsPlaces {
public:
    SettingsPlaces();
    ~SettingsPlaces();
    SettingsPlaces(const SettingsPlaces&) = delete;
    SettingsPlaces& operator=(const SettingsPlaces&) = delete;

    static bool DocumentsOwned();
    std::filesystem::path Folder(Place place) const;
    // Writes SimConnect.cfg into the place's folder; returns its path.
    std::filesystem::path Write(Place place, const std::string& text) const;
    // A SimConnect.cfg in a documents folder the test does not own, if any.
    static std::optional<std::string> ForeignSettingsFile();

private:
    TempFolder root_;
    std::filesystem::path previousFolder_;
    std::optional<std::string> previousHome_;
    std::optional<std::string> previousConfigHome_;
    std::optional<std::string> previousConfigDirs_;
};

// The simulator's port values as a test sees them, never the user's own: on
// Windows HKEY_CURRENT_USER of this process is redirected to a scratch key
// (RegOverridePredefKey) that goes with the object; on Linux the two
// environment variables are put back. The functions below need one alive.
class ScratchPortValues {
public:
    ScratchPortValues();
    ~ScratchPortValues();
    ScratchPortValues(const ScratchPortValues&) = delete;
    ScratchPortValues& operator=(const ScratchPortValues&) = delete;

private:
#ifdef _WIN32
    void* scratch_ = nullptr; // the HKEY that stands in for HKEY_CURRENT_USER
    std::string scratchName_;
#else
    std::optional<std::string> previousIPv4_;
    std::optional<std::string> previousIPv6_;
#endif
};

// The simulator's port values: environment variables on Linux, the registry
// on Windows, inside the live ScratchPortValues.
void SetPortValue(const char* name, const std::string& text);
// Windows only: raw REG_BINARY data, given in hex.
void SetPortValueBinary(const char* name, const std::string& hex);
void RemovePortValue(const char* name);

} // namespace testsupport
