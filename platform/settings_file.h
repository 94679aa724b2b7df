#pragma once

// The one way a settings file is read on Linux (SimConnect.cfg, user-dirs.dirs):
// a regular file only, so a FIFO or a device named like a settings file never
// blocks or feeds the reader for ever, and at most kSettingsFileCap bytes.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Far beyond any settings file; a larger one is not read at all.
inline constexpr std::uint64_t kSettingsFileCap = 1u << 20;

// The file's bytes; none when it is missing, not a regular file, or above the cap.
std::optional<std::string> ReadSettingsFile(const std::string& path);

} // namespace platform
