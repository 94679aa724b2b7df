#pragma once

// The edits pitchwork-setup makes, as functions from a file's bytes to its new
// bytes or to a message that says what is wrong and how to mend it.

#include "tools/setup/safe_update.h"
#include "tools/setup/start_list.h"

#include <cstdint>
#include <optional>
#include <string>

namespace setup {

// entry none: take Pitchwork out.
EditResult EditStartList(const std::string& path, const std::optional<std::string>& current,
                         const std::optional<LaunchEntry>& entry);

// port none: take Pitchwork's server out.
EditResult EditServerList(const std::string& path, const std::optional<std::string>& current,
                          std::optional<std::uint16_t> port);

// The message for a file that does not parse, with its place and the ways out.
std::string BrokenFileMessage(const std::string& path, const struct XmlProblem& problem);

// SimConnect.cfg for the native Pitchwork, and how to know it again.
std::string ClientSettingsText(std::uint16_t port);
bool IsOwnClientSettings(const std::string& text);
std::optional<std::uint16_t> ClientSettingsPort(const std::string& text);

} // namespace setup
