// libsndfile's file access through one large buffer.
//
// Opened on a descriptor, libsndfile reads and writes a few kilobytes per
// system call; a long render spent a tenth of its time in those calls. This
// hands it virtual I/O over a descriptor with a 1 MiB buffer, so that a
// render makes a few hundred calls instead of tens of thousands. One
// buffer serves one direction at a time: it holds either data read ahead
// or data not yet written, and a seek or a change of direction empties it
// first. The first error of the descriptor is kept for the message.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <mutex>
#include <vector>

namespace air::host {

// libsndfile keeps the reason of a failed open in one global, so opens
// that may fail are taken one at a time under this lock (renders run on
// several threads).
std::mutex& sndfile_open_lock();

class BufferedFile {
public:
    // Does not take the descriptor: the owner closes it after flush().
    explicit BufferedFile(int fd);
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // The callbacks for sf_open_virtual, with this object as user data.
    static SF_VIRTUAL_IO* callbacks();

    // Writes out what is buffered; false when this or any earlier call
    // failed (see error()).
    bool flush();
    // errno of the first failed call, 0 when none failed.
    int error() const { return error_; }

private:
    sf_count_t length();
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(void* to, sf_count_t bytes);
    sf_count_t write(const void* from, sf_count_t bytes);
    sf_count_t tell();
    bool fail();

    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;    // bytes in the buffer
    std::size_t consumed_ = 0;  // bytes of read-ahead already handed out
    bool writing_ = false;      // the buffer holds data to write
    off_t position_ = 0;        // of the descriptor
};

}  // namespace air::host
