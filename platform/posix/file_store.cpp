/*
 * Linux file helpers on raw descriptors: probing whether a path may be written, reading a whole
 * file, creating a file that must not exist yet, replacing a file so its name never shows a
 * partial write, and listing or resolving folders. Descriptor closes on every early return, and
 * writers call its Close after WriteAll and fsync to learn of late write errors.
 */
#include "platform/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Beside the target in the same folder, so the rename stays on one file system; a leftover from a
// failed run is truncated and reused.
constexpr char kAsideSuffix[] = ".pitchwork-new";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closing reports a failed delayed write, so a writer closes explicitly.
    bool Close() {
        // Cleared before closing, so the destructor never closes the number a second time, even
        // when close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Short writes go on from where they stopped; any error but EINTR answers false, with errno as
// write left it.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

FileAccess ProbeFileAccess(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Any other stat failure, such as EACCES, is reported as NotAFile.
        return errno == ENOENT || errno == ENOTDIR ? FileAccess::Missing : FileAccess::NotAFile;
    }
    if (!S_ISREG(info.st_mode)) {
        return FileAccess::NotAFile;
    }
    // The owner's write bit counts even for root, who passes every access check:
    // a file made read-only is the user's wish, not an obstacle to force.
    if ((info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
        return FileAccess::ReadOnly;
    }
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return FileAccess::ReadOnly;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK reports a conflicting lock that another process holds on the whole file, never one
    // of our own.
    if (::fcntl(fd.get(), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
        return FileAccess::Locked;
    }
    return FileAccess::Writable;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    // Cleared only after the open succeeds; a read error afterwards leaves the bytes read so far.
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
}

bool CreateNewFile(const std::string& path, const std::string& bytes) {
    // O_EXCL fails when anything, even a symbolic link, already has this name, so an existing file
    // is never overwritten.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return false;
    }
    // A partly written file is removed, so a failure leaves nothing behind.
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) {
        (void)::unlink(path.c_str());
        return false;
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    const std::string aside = path + kAsideSuffix;
    mode_t mode = 0644;
    struct stat info {};
    const bool replacing = ::stat(path.c_str(), &info) == 0;
    if (replacing) {
        // Keeps the target's permission bits, setuid, setgid and sticky included.
        mode = info.st_mode & 07777;
    }
    // open applies the umask to mode; for a replaced file, fchmod below restores the exact bits.
    Descriptor fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        *error = "cannot create " + aside + ": " + std::strerror(errno);
        return false;
    }
    if (replacing) {
        // Run with sudo, the new file would otherwise belong to root; an
        // ordinary user cannot give files away and keeps them anyway.
        (void)::fchown(fd.get(), info.st_uid, info.st_gid);
        (void)::fchmod(fd.get(), mode);
    }
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.Close()) {
        *error = "cannot write " + aside + ": " + std::strerror(errno);
        (void)::unlink(aside.c_str());
        return false;
    }
    // The rename swaps the name in one step: readers see the whole old file or the whole new one.
    if (::rename(aside.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + aside + " to " + path + ": " + std::strerror(errno);
        (void)::unlink(aside.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder open or fsync is ignored; the replacement has already happened.
    if (folder.get() >= 0) {
        (void)::fsync(folder.get());
    }
    return true;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> SubfolderNames(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // IsFolder follows symbolic links, so a link to a folder is listed too.
        if (name != "." && name != ".." && IsFolder(folder + "/" + name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string CanonicalPath(const std::string& path) {
    const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &::free);
    // realpath fails for a missing path, and the input is then returned unchanged.
    return resolved ? std::string(resolved.get()) : path;
}

} // namespace platform
