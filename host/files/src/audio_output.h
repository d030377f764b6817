// The audio file a render writes: its type from OUT's extension (or the
// stream type for standard output), its sample format, and the writer
// over libsndfile that lands it through a PendingFile
// (airhost/output_file.h), or writes standard output directly.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "airhost/audio_file.h"
#include "airhost/output_file.h"
#include "buffered_file.h"

namespace air::host {

// True when standard output is a regular file, which libsndfile can seek
// in to complete a header; false for a pipe, a terminal, a socket.
bool standard_output_is_a_file();

// libsndfile's major format for OUT: by extension for a file, by
// `stream_type` for standard output. Throws RenderError for a type
// airmix does not write.
int output_major_format(const std::string& path, const std::string& stream_type = "au");

// The sample format a file of this type gets, and a note when Auto had to
// choose something other than float. Throws RenderError for float FLAC.
SampleFormat written_format(SampleFormat asked, int major, std::vector<std::string>* notes);

// The file description for libsndfile. Throws RenderError when libsndfile
// cannot write that combination.
SF_INFO output_info(const std::string& name, int major, SampleFormat f, int channels, int rate);

// AU to a pipe, written here, with its length. The audio is held in an
// unlinked temporary file (in TMPDIR) until the render is complete, then
// goes out behind a header that states its length, so that a reader that
// wants the length first (soundfile's read()) takes it from a pipe too,
// and a failed render sends nothing. The header leaves with the first
// audio in one write, in the 32-byte form readers expect: libsndfile
// writes a pipe's header in a call of its own, and a reader that takes
// the type from its first read (sox) then sees 24 bytes and gives up.
// Samples as libsndfile writes them: big-endian floats, or the top bytes
// of the clipped integers.
class AuStream {
public:
    // Throws RenderError.
    AuStream(int fd, const SF_INFO& info, std::string name);
    ~AuStream();
    AuStream(const AuStream&) = delete;
    AuStream& operator=(const AuStream&) = delete;

    void write(const float* interleaved, sf_count_t frames);
    // Sends the header and the audio. Throws RenderError (OutputClosed).
    void finish();

private:
    void put(std::uint32_t word, int bytes);
    void spill();
    void send(const unsigned char* p, std::size_t n);

    int fd_;
    int spool_ = -1;
    std::string name_;
    int channels_;
    int sample_bytes_;  // 4 for float, else 2 or 3
    std::uint32_t encoding_;
    std::uint32_t rate_;
    std::uint64_t spooled_ = 0;  // audio bytes in the spool
    std::vector<unsigned char> buffer_;
    std::vector<std::int32_t> integers_;
};

class AudioOutput {
public:
    // `destination` is a file or "-". Throws RenderError.
    AudioOutput(const std::string& destination, SF_INFO& info);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void write(const float* interleaved, sf_count_t frames);
    // Completes the file and puts it in place. Throws RenderError.
    void commit();

private:
    [[noreturn]] void fail_write();

    std::string name_;                        // as the user gave it, for messages
    std::optional<PendingFile> pending_;      // none for standard output
    std::unique_ptr<AuStream> au_;            // AU to a pipe; then no libsndfile
    std::unique_ptr<BufferedFile> buffered_;  // over the pending file's descriptor
    SNDFILE* file_ = nullptr;
    // Frames converted to integers per call of libsndfile's writer.
    static constexpr sf_count_t k_integer_frames = 4096;
    int channels_ = 0;
    std::vector<std::int32_t> integers_;  // empty when libsndfile gets floats
};

}  // namespace air::host
