// Where a new file lands and how it gets there, for every file the host
// writes (renders, impulse responses, plots).
//
// A file for OUT is written first as a temporary beside its target and
// renamed onto it only when complete, so a failed or stopped write leaves
// no half file and the old file, if any, untouched. A symbolic link is
// followed to its target as cp follows it; a replaced file keeps its mode
// and, where allowed, its owner. The temporary is registered for removal
// (airhost/cleanup.h) while it exists, so a signal removes it too.
#pragma once

#include <string>

#include "airhost/render_error.h"

namespace air::host {

// Where a new file for OUT lands and what it inherits, as cp would have
// it: a symbolic link is followed to its target (a link to nothing is
// refused), an existing file that may not be written is refused, and a
// replaced file's mode and owner carry over. Throws RenderError.
struct OutputTarget {
    std::string path;  // OUT, or the file its link points to
    bool replacing = false;
    unsigned mode = 0;  // permission bits of the replaced file
    unsigned uid = 0, gid = 0;
};
OutputTarget prepare_output(const std::string& out);
// Gives a file just written (by descriptor) the target's permissions: the
// replaced file's mode and, where allowed, owner; else the usual mode.
void give_permissions(int fd, const OutputTarget& target);

// True when both names exist and are one file (links and hard links
// included).
bool same_file(const std::string& a, const std::string& b);

// A file being written: a temporary beside the target of `destination`,
// created with the target's permissions, renamed onto it by commit() and
// removed otherwise. Writers use fd(); a program that writes by name (a
// subprocess) uses temporary_path(). Throws RenderError.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    const std::string& temporary_path() const { return temporary_; }
    // Closes the temporary and renames it onto the target. A file that
    // replaces another reaches the disk first, so that a crash leaves the
    // old file or the new one, never neither. Throws RenderError.
    void commit();

private:
    void discard();

    std::string name_;  // as the caller gave it, for messages
    OutputTarget target_;
    std::string temporary_;
    int slot_ = -1;
    int fd_ = -1;
};

// The message of a failed write of `name` with errno `e` (0: `detail`):
// a full disk and the file-size limit said in words.
[[noreturn]] void throw_write_error(const std::string& name, int e, const char* detail);

}  // namespace air::host
