#pragma once

// One change to one user's file, done so that it never damages it: the file
// is read and edited in memory; nothing is written when the result is the
// same bytes; a read-only or locked file is reported and left; otherwise the
// original is first copied beside it (NAME.pitchwork-backup, then
// NAME.pitchwork-backup-2 and so on, never over an older copy) and the new
// bytes replace it atomically.

#include <functional>
#include <optional>
#include <string>

namespace setup {

struct EditResult {
    bool ok = false;
    bool leaveAsIs = false; // ok, and nothing to write (nothing to take out of a missing file)
    std::string bytes;      // the whole new file when ok
    std::string problem;    // when not ok: what is wrong with the file and how to mend it
};

// current is none when the file does not exist yet.
using FileEdit = std::function<EditResult(const std::optional<std::string>& current)>;

enum class UpdateKind { Unchanged, Written, Failed };

struct UpdateOutcome {
    UpdateKind kind = UpdateKind::Failed;
    std::string backup;  // the copy of the original, when one was made
    std::string message; // why it failed
};

UpdateOutcome UpdateFile(const std::string& path, const FileEdit& edit);

// The first backup name not taken yet.
std::string BackupPathFor(const std::string& path);

// The newest backup there is; empty when there is none.
std::string LatestBackupPath(const std::string& path);

} // namespace setup
