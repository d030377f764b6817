/*
 * Turns an output name into a libsndfile format and carries interleaved float samples into it. The
 * type and the sample format are settled first and go into the SF_INFO that AudioOutput takes.
 * From there audio goes one of three ways: a file through BufferedFile into a PendingFile,
 * standard output through libsndfile, or AU to anything but a regular file through AuStream, which
 * spools it first. After the last write() comes one commit(); without it a file is not renamed
 * into place and a spooled stream sends nothing.
 */
#include "audio_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "airhost/fixed_point.h"

namespace air::host {

// Only the last path component counts: "x.d/take" gives "", and so does ".wav", which is a bare
// name; "Take.WAV" gives "wav". tolower() is undefined for negative values, hence the detour
// through unsigned char.
std::string lower_extension(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}

namespace {

int major_format_of_type(const std::string& type) {
    if (type == "wav") return SF_FORMAT_WAV;
    if (type == "aif" || type == "aiff") return SF_FORMAT_AIFF;
    if (type == "flac") return SF_FORMAT_FLAC;
    if (type == "au") return SF_FORMAT_AU;
    return 0;
}

int subformat(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::Pcm16:
            return SF_FORMAT_PCM_16;
        default:
            return SF_FORMAT_FLOAT;
    }
}

}  // namespace

bool standard_output_is_a_file() {
    struct stat st {};
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

int output_major_format(const std::string& path, const std::string& stream_type) {
    if (is_stream(path)) {
        if (const int f = major_format_of_type(stream_type)) return f;
        throw RenderError("cannot write standard output as '" + stream_type + "'; use flac, au, wav or aiff");
    }
    const std::string e = lower_extension(path);
    // AU is accepted as a stream type only: "out.au" skips the lookup and reaches the error below.
    if (e != "au")
        if (const int f = major_format_of_type(e)) return f;
    throw RenderError("cannot write " + path + ": unsupported output type" +
                      (e.empty() ? std::string(" (no extension)") : " '." + e + "'") + "; use .wav, .aiff or .flac");
}

// FLAC turns Auto into Pcm24 and refuses Float; elsewhere Auto becomes Float. Pcm16 and Pcm24 pass
// unchanged, so the result is never Auto. `notes` may be null.
SampleFormat written_format(SampleFormat asked, int major, std::vector<std::string>* notes) {
    if (major == SF_FORMAT_FLAC) {
        if (asked == SampleFormat::Float)
            throw RenderError("FLAC cannot hold float samples; use --format pcm24 or .wav");
        if (asked == SampleFormat::Auto) {
            if (notes) notes->push_back("FLAC holds no float samples: written as 24-bit");
            return SampleFormat::Pcm24;
        }
    }
    return asked == SampleFormat::Auto ? SampleFormat::Float : asked;
}

SF_INFO output_info(const std::string& name, int major, SampleFormat f, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | subformat(f);
    if (!sf_format_check(&info)) throw RenderError("cannot write " + name + ": unsupported format");
    return info;
}

void check_output_name(const std::string& path) {
    output_major_format(path);
    prepare_output(path);
}

namespace {

constexpr std::uint32_t k_au_magic = 0x2E736E64;  // ".snd"
constexpr std::uint32_t k_au_header_bytes = 32;
constexpr std::uint32_t k_au_unknown_length = 0xFFFFFFFF;
constexpr std::size_t k_au_buffer_bytes = 1 << 16;

std::string folder_name(const std::string& pattern) { return std::filesystem::path(pattern).parent_path().string(); }

}  // namespace

AuStream::AuStream(int fd, const SF_INFO& info, std::string name)
    : fd_(fd), name_(std::move(name)), channels_(info.channels), rate_(static_cast<std::uint32_t>(info.samplerate)) {
    const int sub = info.format & SF_FORMAT_SUBMASK;
    sample_bytes_ = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 4;
    encoding_ = sub == SF_FORMAT_PCM_16 ? 3 : sub == SF_FORMAT_PCM_24 ? 4 : 6;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/airmix-stdout-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    spool_ = mkstemp(path.data());
    if (spool_ < 0)
        throw RenderError("cannot hold standard output's audio in " + folder_name(pattern) + ": " +
                          std::strerror(errno));
    // With its name gone the file lives only as long as the descriptor, so it vanishes even when
    // the process is killed and needs no register_path().
    unlink(path.data());
    buffer_.reserve(k_au_buffer_bytes + 64);
}

AuStream::~AuStream() {
    if (spool_ >= 0) close(spool_);
}

void AuStream::put(std::uint32_t word, int bytes) {
    // Takes bytes from the top of the word down, which gives big-endian order on any host:
    // 0x12345678 with bytes = 3 appends 12 34 56. Leaving out the low bytes is also how a 32-bit
    // integer is cut to 24 or 16 bits.
    for (int b = 3; b >= 4 - bytes; --b) buffer_.push_back(static_cast<unsigned char>(word >> (8 * b)));
}

void AuStream::write(const float* interleaved, sf_count_t frames) {
    const std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (sample_bytes_ != 4) {
        integers_.resize(n);
        to_clipped_int32(interleaved, integers_.data(), n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t word;
        if (sample_bytes_ == 4)
            std::memcpy(&word, interleaved + i, sizeof word);
        else
            word = static_cast<std::uint32_t>(integers_[i]);
        put(word, sample_bytes_);
        // Checked after each whole sample, so the buffer may pass the threshold slightly: 24-bit
        // samples go from 65535 to 65538 bytes. The 64 spare bytes reserved in the constructor
        // absorb that.
        if (buffer_.size() >= k_au_buffer_bytes) spill();
    }
}

// A partial write goes on from `done`. spooled_ grows only once the whole buffer is written, since
// finish() states that count as the length.
void AuStream::spill() {
    for (std::size_t done = 0; done < buffer_.size();) {
        const ssize_t n = ::write(spool_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_write_error("standard output's temporary file (TMPDIR)", n < 0 ? errno : 0, "write failed");
        done += static_cast<std::size_t>(n);
    }
    spooled_ += buffer_.size();
    buffer_.clear();
}

void AuStream::send(const unsigned char* p, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_write_error(name_, n < 0 ? errno : 0, "write failed");
        done += static_cast<std::size_t>(n);
    }
}

void AuStream::finish() {
    spill();
    // Beyond what the field holds the length is left open, as AU allows.
    const std::uint32_t length =
        spooled_ < k_au_unknown_length ? static_cast<std::uint32_t>(spooled_) : k_au_unknown_length;
    // The spill above left buffer_ empty, so these eight words of 4 bytes, the 32 of
    // k_au_header_bytes, stand at its front.
    for (std::uint32_t word :
         {k_au_magic, k_au_header_bytes, length, encoding_, rate_, static_cast<std::uint32_t>(channels_), 0u, 0u})
        put(word, 4);
    if (lseek(spool_, 0, SEEK_SET) != 0) throw_write_error(name_, errno, "seek failed");
    const std::size_t header = buffer_.size();
    buffer_.resize(k_au_buffer_bytes);
    // The first read lands behind the header: 65536 - 32 leaves 65504 bytes of audio for the first
    // full send. Short reads keep filling the buffer; at the end of the spool whatever is left
    // goes out, even if that is the header alone.
    std::size_t filled = header;
    for (;;) {
        const ssize_t n = ::read(spool_, buffer_.data() + filled, buffer_.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RenderError("cannot read back standard output's audio: " + std::string(std::strerror(errno)));
        filled += static_cast<std::size_t>(n);
        if (n == 0 || filled == buffer_.size()) {
            send(buffer_.data(), filled);
            filled = 0;
        }
        if (n == 0) break;
    }
    buffer_.clear();
}

AudioOutput::AudioOutput(const std::string& destination, SF_INFO& info) : name_(destination) {
    // Standard output through its descriptor (libsndfile knows a pipe
    // there; AU to a pipe is written here), a file through the buffer.
    if (is_stream(destination)) {
        name_ = "standard output";
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU && !standard_output_is_a_file()) {
            au_ = std::make_unique<AuStream>(STDOUT_FILENO, info, name_);
            return;
        }
    } else {
        pending_.emplace(destination);
        buffered_ = std::make_unique<BufferedFile>(pending_->fd());
    }
    {
        // sf_strerror(nullptr) reads an error shared by the whole process, so the lock spans both
        // the open and the message; otherwise another thread's open could replace the reason.
        const std::lock_guard<std::mutex> lock(sndfile_open_lock());
        file_ = buffered_ ? sf_open_virtual(BufferedFile::callbacks(), SFM_WRITE, &info, buffered_.get())
                          : sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        if (!file_) throw RenderError("cannot write " + name_ + ": " + sf_strerror(nullptr));
    }
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // 16- and 24-bit samples outside FLAC are converted here, to the
    // integers libsndfile's clipping conversion would give (see
    // airhost/fixed_point.h); FLAC gets the floats.
    const int sub = info.format & SF_FORMAT_SUBMASK;
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC && (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24)) {
        channels_ = info.channels;
        integers_.resize(static_cast<std::size_t>(k_integer_frames * channels_));
    }
    // The PEAK chunk carries a time stamp; without it the same render
    // gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioOutput::~AudioOutput() {
    // Runs before the members are destroyed: closing may still write through buffered_ into the
    // pending file's descriptor.
    if (file_) sf_close(file_);
}

void AudioOutput::write(const float* interleaved, sf_count_t frames) {
    if (au_) return au_->write(interleaved, frames);
    errno = 0;
    if (integers_.empty()) {
        if (sf_writef_float(file_, interleaved, frames) != frames) fail_write();
        return;
    }
    // A block of 10000 frames goes in steps of 4096, 4096 and 1808, so integers_ keeps its fixed
    // size.
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t n = std::min<sf_count_t>(frames - done, k_integer_frames);
        to_clipped_int32(interleaved + done * channels_, integers_.data(), static_cast<std::size_t>(n * channels_));
        if (sf_writef_int(file_, integers_.data(), n) != n) fail_write();
        done += n;
    }
}

void AudioOutput::commit() {
    if (au_) return au_->finish();
    if (sf_error(file_) != SF_ERR_NO_ERROR) fail_write();
    errno = 0;
    // Closing lets libsndfile finish the header through the callbacks, so the flush has to come
    // after it and the rename last. file_ is cleared at once so that neither the destructor nor
    // fail_write() touches the closed handle.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) fail_write();
    if (!pending_) return;
    if (!buffered_->flush()) fail_write();
    pending_->commit();
}

void AudioOutput::fail_write() {
    // BufferedFile's stored error comes first: libsndfile sees only a short count, and errno may
    // have changed since the failing call. Callers clear errno before the libsndfile calls to keep
    // a stale value out of the message.
    const int e = buffered_ && buffered_->error() ? buffered_->error() : errno;
    throw_write_error(name_, e, file_ ? sf_strerror(file_) : "write failed");
}

}  // namespace air::host
