/*
 * Opens an audio file or standard input through libsndfile and refuses what the program cannot
 * render. The constructor does all the checking: open, channel count, sample rate, then the log
 * scan for missing audio data. It either leaves an open handle or throws RenderError with nothing
 * left open. A path is read through a BufferedFile over its own descriptor, while standard input
 * goes to libsndfile directly. rewind() goes back to the first frame for a second pass.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "airhost/rate_range.h"
#include "airhost/render.h"

namespace air::host {

// A header that claims more audio than the file holds: libsndfile reads
// what is there and notes the difference in its log ("data : 576000
// (should be 299920)"), so that is where a cut-short file shows.
std::string cut_short_reason(SNDFILE* f) {
    // Zero-filled, so an empty log gives an empty text and no complaint.
    std::vector<char> log(16384);
    sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string text(log.data());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string chunk = line.substr(first, 4);
        if (chunk != "data" && chunk != "SSND") continue;
        long long claimed = 0, present = 0;
        // Both numbers must be there: "data : 299920" yields one match and is passed over, while
        // the line quoted above yields 576000 and 299920 and is reported.
        if (std::sscanf(line.c_str() + first + 4, " : %lld (should be %lld)", &claimed, &present) == 2 &&
            present < claimed)
            return "its audio data is cut short: the header announces " + std::to_string(claimed) +
                   " bytes, the file holds only " + std::to_string(present);
    }
    return "";
}

InputFile::InputFile(const std::string& path)
    : name_(path == k_standard_stream ? "standard input" : path), stream_(path == k_standard_stream) {
    // Held to the end of the constructor, so that no other open under this lock can replace the
    // global error before it is read below.
    const std::lock_guard<std::mutex> lock(sndfile_open_lock());
    if (stream_) {
        // SF_FALSE: sf_close() leaves descriptor 0 open.
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw RenderError("cannot read " + path + ": it is a folder");
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
        buffered_ = std::make_unique<BufferedFile>(fd_);
        // libsndfile keeps the raw pointer for its callbacks, so buffered_ and fd_ must last until
        // sf_close().
        file_ = sf_open_virtual(BufferedFile::callbacks(), SFM_READ, &info_, buffered_.get());
    }
    if (!file_) {
        close_descriptor();
        const int e = sf_error(nullptr);
        if (e == SF_ERR_UNRECOGNISED_FORMAT || e == SF_ERR_MALFORMED_FILE)
            throw RenderError("cannot read " + name_ + ": not an audio file that libsndfile knows");
        throw RenderError("cannot read " + name_ + ": " + sf_strerror(nullptr));
    }
    // From here on a refusal must close the file: a throwing
    // constructor runs no destructor.
    std::string refusal;
    // The first failed check gives the message; the log is searched only once channels and rate
    // are acceptable.
    if (info_.channels < 1 || info_.channels > 2)
        refusal = "it has " + std::to_string(info_.channels) + " channels; airmix takes mono or stereo files";
    else if (info_.samplerate < k_min_rate || info_.samplerate > k_max_rate)
        refusal = "its sample rate " + std::to_string(info_.samplerate) + " Hz is outside " + k_rate_range.text;
    else
        refusal = cut_short_reason(file_);
    if (!refusal.empty()) {
        sf_close(file_);
        file_ = nullptr;
        close_descriptor();
        throw RenderError("cannot render " + name_ + ": " + refusal);
    }
}

InputFile::~InputFile() {
    if (file_) sf_close(file_);
    close_descriptor();
}

void InputFile::rewind() {
    // sf_seek returns the new position, or -1 where it cannot seek, so anything but 0 is a
    // failure.
    if (sf_seek(file_, 0, SEEK_SET) != 0) throw RenderError("cannot read " + name_ + " twice: " + sf_strerror(file_));
}

// Resetting fd_ makes a second call harmless and keeps a reused descriptor number from being
// closed.
void InputFile::close_descriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace air::host
