/*
 * Carries out one FileEdit on one file: probe, read, edit in memory, and only when the bytes
 * differ back up the original and replace it. Backup names are the path plus .pitchwork-backup,
 * then -2, -3 and on up to -999; BackupPathFor picks the first free one and LatestBackupPath the
 * last of the unbroken run.
 */
#include "tools/setup/safe_update.h"

#include "platform/file_store.h"

namespace setup {

namespace {

constexpr char kBackupSuffix[] = ".pitchwork-backup";
constexpr int kMostBackups = 999;

bool Exists(const std::string& path) {
    return platform::ProbeFileAccess(path) != platform::FileAccess::Missing;
}

} // namespace

std::string BackupPathFor(const std::string& path) {
    std::string candidate = path + kBackupSuffix;
    // When every name up to -999 is taken the loop ends on -999 itself, a taken name, and
    // UpdateFile's exclusive creation then finds no free backup.
    for (int number = 2; Exists(candidate) && number <= kMostBackups; ++number) {
        candidate = path + kBackupSuffix + "-" + std::to_string(number);
    }
    return candidate;
}

std::string LatestBackupPath(const std::string& path) {
    std::string latest;
    std::string candidate = path + kBackupSuffix;
    // Walks the same run of names while they exist, so a gap ends the search: with the base and -2
    // present and -3 missing, -2 is the latest even if -5 exists.
    for (int number = 2; Exists(candidate) && number <= kMostBackups + 1; ++number) {
        latest = candidate;
        candidate = path + kBackupSuffix + "-" + std::to_string(number);
    }
    return latest;
}

UpdateOutcome UpdateFile(const std::string& path, const FileEdit& edit) {
    UpdateOutcome outcome;
    const platform::FileAccess access = platform::ProbeFileAccess(path);
    if (access == platform::FileAccess::NotAFile) {
        outcome.message = path + " is not a file that can be read.";
        return outcome;
    }
    std::optional<std::string> current;
    if (access != platform::FileAccess::Missing) {
        std::string bytes;
        if (!platform::ReadWholeFile(path, &bytes)) {
            outcome.message = path + " cannot be read; it was left as it is.";
            return outcome;
        }
        current = std::move(bytes);
    }

    EditResult result = edit(current);
    if (!result.ok) {
        outcome.message = result.problem;
        return outcome;
    }
    // Comparing before the read-only and locked checks lets an edit that changes nothing succeed
    // on such a file.
    if (result.leaveAsIs || (current && *current == result.bytes)) {
        outcome.kind = UpdateKind::Unchanged;
        return outcome;
    }
    if (access == platform::FileAccess::ReadOnly) {
        outcome.message =
            path + " is read-only; it was left as it is. If you made it read-only on purpose, keep it so; "
                   "otherwise allow writing to it and run this again.";
        return outcome;
    }
    if (access == platform::FileAccess::Locked) {
        outcome.message = path +
                          " is in use by another program (the simulator?); it was left as it is. Close that "
                          "program and run this again.";
        return outcome;
    }

    // A missing file has nothing to back up and is written directly.
    if (current) {
        // Created exclusively, so a backup that appears meanwhile is never overwritten.
        for (int attempt = 0; attempt < kMostBackups; ++attempt) {
            const std::string backup = BackupPathFor(path);
            if (platform::CreateNewFile(backup, *current)) {
                outcome.backup = backup;
                break;
            }
            // A failed create of a name that still does not exist is not a race with another
            // backup, so retrying would not help.
            if (!Exists(backup)) {
                break;
            }
        }
        if (outcome.backup.empty()) {
            outcome.message = "No backup of " + path + " could be written beside it; it was left as it is.";
            return outcome;
        }
    }

    std::string error;
    if (!platform::ReplaceFileAtomically(path, result.bytes, &error)) {
        outcome.message = error + "; " + path + " was left as it is.";
        return outcome;
    }
    outcome.kind = UpdateKind::Written;
    return outcome;
}

} // namespace setup
