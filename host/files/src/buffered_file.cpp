/*
 * Puts a 1 MiB buffer between libsndfile's virtual I/O callbacks and a file descriptor, so that
 * many small reads and writes become few system calls. One buffer serves both directions: writing_
 * tells bytes still to be written from bytes read ahead, and flush() settles either kind before
 * the direction or the place changes. position_ follows the descriptor's offset, from which tell()
 * works out the caller's. The first failure stays in error_ and makes each later flush() return
 * false.
 */
#include "buffered_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace air::host {
namespace {

constexpr std::size_t k_buffer_bytes = 1 << 20;

BufferedFile& self(void* user) { return *static_cast<BufferedFile*>(user); }

}  // namespace

std::mutex& sndfile_open_lock() {
    static std::mutex lock;
    return lock;
}

BufferedFile::BufferedFile(int fd) : fd_(fd), buffer_(k_buffer_bytes) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    position_ = at < 0 ? 0 : at;
}

bool BufferedFile::fail() {
    // A write() that returns 0 may leave errno at 0; EIO stands in, so error_ is nonzero after any
    // failure.
    if (error_ == 0) error_ = errno ? errno : EIO;
    return false;
}

bool BufferedFile::flush() {
    if (writing_) {
        std::size_t done = 0;
        while (done < filled_) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, filled_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Drops the rest, so that a later call does not write the same bytes twice.
                filled_ = 0;
                return fail();
            }
            done += static_cast<std::size_t>(n);
            position_ += n;
        }
    } else if (consumed_ < filled_) {
        // Read ahead but not handed out: the descriptor steps back to where
        // the reader is.
        position_ = lseek(fd_, position_ - static_cast<off_t>(filled_ - consumed_), SEEK_SET);
        if (position_ < 0) return fail();
    }
    filled_ = consumed_ = 0;
    writing_ = false;
    // An earlier failure (say, in a seek of libsndfile's that it did not
    // check) still counts: the file is incomplete.
    return error_ == 0;
}

sf_count_t BufferedFile::length() {
    if (!flush()) return -1;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail(), -1;
    return st.st_size;
}

// While reading, the descriptor is ahead of the caller: after a read-ahead of 1000 bytes with 300
// handed out, position_ is 1000 and this gives 1000 - 700 = 300. While writing, it is behind by
// filled_.
sf_count_t BufferedFile::tell() {
    if (writing_) return position_ + static_cast<off_t>(filled_);
    return position_ - static_cast<off_t>(filled_ - consumed_);
}

sf_count_t BufferedFile::seek(sf_count_t offset, int whence) {
    if (whence == SEEK_CUR) {
        offset += tell();
        whence = SEEK_SET;
    }
    // Flushing first puts pending bytes into the file, so that SEEK_END counts from its real end.
    if (!flush()) return -1;
    const off_t at = lseek(fd_, offset, whence);
    if (at < 0) return fail(), -1;
    position_ = at;
    return at;
}

sf_count_t BufferedFile::read(void* to, sf_count_t bytes) {
    if (writing_ && !flush()) return 0;
    char* out = static_cast<char*>(to);
    sf_count_t done = 0;
    while (done < bytes) {
        if (consumed_ == filled_) {
            // A large request goes straight through; a small one refills.
            if (bytes - done >= static_cast<sf_count_t>(buffer_.size())) {
                const ssize_t n = ::read(fd_, out + done, static_cast<std::size_t>(bytes - done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail();
                if (n <= 0) break;
                position_ += n;
                done += n;
                continue;
            }
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail();
            if (n <= 0) break;
            position_ += n;
            filled_ = static_cast<std::size_t>(n);
            consumed_ = 0;
        }
        // With 40 bytes left and 100 asked for, this copies 40, refills and copies 60. A short
        // total means the end of the file or an error, which error_ tells apart.
        const std::size_t n = std::min<std::size_t>(filled_ - consumed_, static_cast<std::size_t>(bytes - done));
        std::memcpy(out + done, buffer_.data() + consumed_, n);
        consumed_ += n;
        done += static_cast<sf_count_t>(n);
    }
    return done;
}

sf_count_t BufferedFile::write(const void* from, sf_count_t bytes) {
    if (!writing_) {
        if (!flush()) return 0;
        writing_ = true;
    }
    const char* in = static_cast<const char*>(from);
    sf_count_t done = 0;
    while (done < bytes) {
        if (filled_ == buffer_.size() && !flush()) return done;
        // flush() has cleared writing_; unless it is set again, the bytes copied next would pass
        // for read-ahead and be lost.
        writing_ = true;
        const std::size_t n = std::min<std::size_t>(buffer_.size() - filled_, static_cast<std::size_t>(bytes - done));
        std::memcpy(buffer_.data() + filled_, in + done, n);
        filled_ += n;
        done += static_cast<sf_count_t>(n);
    }
    return done;
}

SF_VIRTUAL_IO* BufferedFile::callbacks() {
    // Entries follow the order of SF_VIRTUAL_IO's fields. The table holds no state of its own: the
    // object comes in as the user pointer and must outlive the SNDFILE.
    static SF_VIRTUAL_IO io = {
        [](void* u) { return self(u).length(); },
        [](sf_count_t offset, int whence, void* u) { return self(u).seek(offset, whence); },
        [](void* to, sf_count_t bytes, void* u) { return self(u).read(to, bytes); },
        [](const void* from, sf_count_t bytes, void* u) { return self(u).write(from, bytes); },
        [](void* u) { return self(u).tell(); },
    };
    return &io;
}

}  // namespace air::host
