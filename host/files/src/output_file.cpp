#include "airhost/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "airhost/cleanup.h"

namespace air::host {
namespace {

std::string folder_of(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// Where the bytes for `path` go: the path itself, or the file a symbolic
// link points to (as cp writes through a link). A link to nothing is
// refused, as cp refuses it.
std::string resolve_destination(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
    if (!target)
        throw RenderError("cannot write " + path + ": it is a symbolic link to a file that does not exist (" +
                          std::strerror(errno) + ")");
    return target.get();
}

// The process's file-creation mask, read once: umask() can only be read
// by setting it, which would race with other threads creating files.
mode_t creation_mask() {
    static std::once_flag once;
    static mode_t mask = 0;
    std::call_once(once, [] {
        mask = umask(0);
        umask(mask);
    });
    return mask;
}

}  // namespace

OutputTarget prepare_output(const std::string& out) {
    OutputTarget t;
    t.path = resolve_destination(out);
    struct stat st {};
    t.replacing = stat(t.path.c_str(), &st) == 0;
    if (!t.replacing) return t;
    if (!S_ISREG(st.st_mode)) throw RenderError("cannot write " + out + ": it exists and is not a regular file");
    // As cp: a file one may not write is not replaced either.
    if (access(t.path.c_str(), W_OK) != 0) throw RenderError("cannot write " + out + ": " + std::strerror(errno));
    t.mode = st.st_mode & 07777;
    t.uid = st.st_uid;
    t.gid = st.st_gid;
    return t;
}

void give_permissions(int fd, const OutputTarget& t) {
    if (!t.replacing) {
        fchmod(fd, 0666 & ~creation_mask());
        return;
    }
    if (fchown(fd, t.uid, t.gid) != 0) {
        // Only the superuser may give a file away; the file stays ours.
    }
    fchmod(fd, t.mode);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void throw_write_error(const std::string& name, int e, const char* detail) {
    if (e == EPIPE) throw OutputClosed("cannot write " + name + ": its reader closed it");
    if (e == ENOSPC) throw RenderError("cannot write " + name + ": the disk is full");
    if (e == EFBIG) throw RenderError("cannot write " + name + ": the file-size limit (ulimit -f) was reached");
    throw RenderError("cannot write " + name + ": " + (e ? std::strerror(e) : detail));
}

PendingFile::PendingFile(const std::string& destination) : name_(destination), target_(prepare_output(destination)) {
    const std::string folder = folder_of(target_.path);
    std::string pattern = folder + "/." + std::filesystem::path(target_.path).filename().string() + ".airmix-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw RenderError("cannot write to folder " + folder + ": " + std::strerror(errno));
    temporary_ = name.data();
    fd_ = fd;
    slot_ = register_path(temporary_.c_str());
    if (slot_ < 0) {
        discard();
        throw RenderError("cannot write " + destination + ": the path is too long");
    }
    give_permissions(fd_, target_);
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::commit() {
    if (target_.replacing && fsync(fd_) != 0) throw_write_error(name_, errno, "write failed");
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw_write_error(name_, errno, "write failed");
    if (std::rename(temporary_.c_str(), target_.path.c_str()) != 0)
        throw RenderError("cannot write " + name_ + ": " + std::strerror(errno));
    withdraw(slot_);
    slot_ = -1;
    temporary_.clear();
}

void PendingFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        withdraw(slot_);
        slot_ = -1;
        temporary_.clear();
    }
}

}  // namespace air::host
