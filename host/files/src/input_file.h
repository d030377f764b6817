// The audio file a render reads: a file through the large buffer
// (buffered_file.h) or standard input, refused when airmix cannot render
// it (not audio, more than two channels, a rate outside the range, audio
// data cut short).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "buffered_file.h"

namespace air::host {

// Why a file whose header claims more audio than it holds is cut short,
// from libsndfile's log of the open; "" when it is not.
std::string cut_short_reason(SNDFILE* f);

// Why an Ogg file is damaged, from its pages: bytes that are no page, a
// page whose checksum fails (bytes overwritten), pages missing from a
// stream, a last page cut short or a stream without its end; "" when it
// is whole. The decoder skips over such damage without an error, so a
// damaged file would otherwise render as a shorter one.
std::string ogg_damage(const std::string& path);

class InputFile {
public:
    // `path` is a file or "-". Throws RenderError.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const SF_INFO& info() const { return info_; }
    const std::string& name() const { return name_; }
    // The frames the header announces; 0 when unknown. A header read from
    // a pipe was written before its writer knew the length, so it does not
    // count.
    std::int64_t announced() const { return stream_ || info_.frames == SF_COUNT_MAX ? 0 : info_.frames; }
    // Back to the first frame. Throws RenderError.
    void rewind();
    sf_count_t read(float* interleaved, sf_count_t frames) { return sf_readf_float(file_, interleaved, frames); }
    bool failed() const { return sf_error(file_) != SF_ERR_NO_ERROR; }
    std::string error() const { return sf_strerror(file_); }

private:
    void close_descriptor();

    std::string name_;
    bool stream_;
    SF_INFO info_{};
    int fd_ = -1;
    std::unique_ptr<BufferedFile> buffered_;  // none for standard input
    SNDFILE* file_ = nullptr;
};

}  // namespace air::host
