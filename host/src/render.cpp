#include "airhost/render.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "airhost/cleanup.h"
#include "airhost/instance.h"
#include "buffered_file.h"
#include "fixed_point.h"

namespace air::host {
namespace {

constexpr std::uint32_t k_magnitude_mask = 0x7FFFFFFFu;
constexpr std::uint32_t k_infinity_bits = 0x7F800000u;    // every magnitude at or above is infinite or NaN
constexpr std::uint32_t k_full_scale_bits = 0x3F800000u;  // 1.0f

// The largest magnitude in p[0..n) as its bit pattern. For non-negative
// floats the integer order of the bits is the numeric order, and infinity
// and every NaN lie above every finite value, so one integer maximum gives
// the peak and tells whether anything is not finite. Four lanes at a time
// (SSE2 has a signed 32-bit compare; magnitudes are below 2^31).
std::uint32_t largest_magnitude_bits(const float* p, std::size_t n) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(k_magnitude_mask));
    __m128i m0 = _mm_setzero_si128(), m1 = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)), mask);
        const __m128i ga = _mm_cmpgt_epi32(a, m0), gb = _mm_cmpgt_epi32(b, m1);
        m0 = _mm_or_si128(_mm_and_si128(ga, a), _mm_andnot_si128(ga, m0));
        m1 = _mm_or_si128(_mm_and_si128(gb, b), _mm_andnot_si128(gb, m1));
    }
    alignas(16) std::uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), m1);
    std::uint32_t m = *std::max_element(lanes, lanes + 8);
    for (; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, p + i, sizeof b);
        m = std::max(m, b & k_magnitude_mask);
    }
    return m;
}

float float_of_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Replaces every infinite or NaN sample by 0; returns how many there were.
std::int64_t silence_non_finite(float* p, std::size_t n) {
    if (largest_magnitude_bits(p, n) < k_infinity_bits) return 0;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) {
            p[i] = 0.0f;
            ++count;
        }
    return count;
}

std::int64_t count_beyond_full_scale(const float* p, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += std::fabs(p[i]) > 1.0f;
    return count;
}

bool is_stream(const std::string& path) { return path == k_standard_stream; }

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower_extension(const std::string& path) {
    const std::string base = base_of(path);
    const auto dot = base.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string e = base.substr(dot + 1);
    for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}

int major_format_of_type(const std::string& type) {
    if (type == "wav") return SF_FORMAT_WAV;
    if (type == "aif" || type == "aiff") return SF_FORMAT_AIFF;
    if (type == "flac") return SF_FORMAT_FLAC;
    if (type == "au") return SF_FORMAT_AU;
    return 0;
}

int output_major_format(const std::string& path, const std::string& stream_type = "flac") {
    if (is_stream(path)) {
        if (const int f = major_format_of_type(stream_type)) return f;
        throw RenderError("cannot write standard output as '" + stream_type + "'; use flac, au, wav or aiff");
    }
    const std::string e = lower_extension(path);
    if (e != "au")
        if (const int f = major_format_of_type(e)) return f;
    throw RenderError("cannot write " + path + ": unsupported output type" +
                      (e.empty() ? std::string(" (no extension)") : " '." + e + "'") + "; use .wav, .aiff or .flac");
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

// libsndfile keeps the reason of a failed open in one global, so opens
// that may fail are taken one at a time (renders run on several threads).
std::mutex g_sndfile_open;

[[noreturn]] void throw_write_error(const std::string& destination, int e, const char* detail) {
    if (e == ENOSPC) throw RenderError("cannot write " + destination + ": the disk is full");
    if (e == EFBIG) throw RenderError("cannot write " + destination + ": the file-size limit (ulimit -f) was reached");
    throw RenderError("cannot write " + destination + ": " + (e ? std::strerror(e) : detail));
}

// A file being written: a temporary beside the destination, removed unless
// commit() renamed it into place; or standard output, written directly.
class PendingFile {
public:
    PendingFile(const std::string& destination, SF_INFO& info) : name_(destination) {
        if (is_stream(destination)) {
            name_ = "standard output";
            open(info);
            return;
        }
        const OutputTarget target = prepare_output(destination);
        destination_ = target.path;
        replacing_ = target.replacing;
        const std::string folder = folder_of(destination_);
        std::string pattern = folder + "/." + base_of(destination_) + ".airmix-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw RenderError("cannot write to folder " + folder + ": " + std::strerror(errno));
        temporary_ = name.data();
        slot_ = register_path(temporary_.c_str());
        if (slot_ < 0) {
            close(fd);
            discard();
            throw RenderError("cannot write " + destination + ": the path is too long");
        }
        give_permissions(fd, target);
        fd_ = fd;
        buffered_ = std::make_unique<BufferedFile>(fd);
        open(info);
    }
    ~PendingFile() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        if (fd_ >= 0) close(fd_);
        discard();
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const float* interleaved, sf_count_t frames) {
        errno = 0;
        if (integers_.empty()) {
            if (sf_writef_float(file_, interleaved, frames) != frames) fail_write();
            return;
        }
        for (sf_count_t done = 0; done < frames;) {
            const sf_count_t n = std::min<sf_count_t>(frames - done, k_integer_frames);
            to_clipped_int32(interleaved + done * channels_, integers_.data(), static_cast<std::size_t>(n * channels_));
            if (sf_writef_int(file_, integers_.data(), n) != n) fail_write();
            done += n;
        }
    }

    void commit() {
        if (sf_error(file_) != SF_ERR_NO_ERROR) fail_write();
        errno = 0;
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0) fail_write();
        if (temporary_.empty()) return;
        if (!buffered_->flush()) fail_write();
        // A file that replaces another reaches the disk before the rename,
        // so that a crash leaves the old file or the new one, never neither.
        if (replacing_ && fsync(fd_) != 0) throw_write_error(name_, errno, "write failed");
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw_write_error(name_, errno, "write failed");
        if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
            throw RenderError("cannot write " + name_ + ": " + std::strerror(errno));
        withdraw(slot_);
        temporary_.clear();
    }

private:
    // Standard output through its descriptor (libsndfile knows a pipe
    // there), a file through the buffer.
    void open(SF_INFO& info) {
        {
            const std::lock_guard<std::mutex> lock(g_sndfile_open);
            file_ = buffered_ ? sf_open_virtual(BufferedFile::callbacks(), SFM_WRITE, &info, buffered_.get())
                              : sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
            if (!file_) {
                // A throwing constructor runs no destructor: undo here.
                const std::string why = sf_strerror(nullptr);
                if (fd_ >= 0) close(fd_);
                fd_ = -1;
                discard();
                throw RenderError("cannot write " + name_ + ": " + why);
            }
        }
        if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // 16- and 24-bit samples outside FLAC are converted here, to the
        // integers libsndfile's clipping conversion would give (see
        // fixed_point.h); FLAC gets the floats.
        const int sub = info.format & SF_FORMAT_SUBMASK;
        if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC &&
            (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24)) {
            channels_ = info.channels;
            integers_.resize(static_cast<std::size_t>(k_integer_frames * channels_));
        }
        // The PEAK chunk carries a time stamp; without it the same render
        // gives the same bytes.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    }
    [[noreturn]] void fail_write() {
        const int e = buffered_ && buffered_->error() ? buffered_->error() : errno;
        throw_write_error(name_, e, file_ ? sf_strerror(file_) : "write failed");
    }
    void discard() {
        if (!temporary_.empty()) {
            unlink(temporary_.c_str());
            withdraw(slot_);
            temporary_.clear();
        }
    }

    std::string name_;         // as the user gave it, for messages
    std::string destination_;  // where the file lands, links resolved
    std::string temporary_;
    int slot_ = -1;
    bool replacing_ = false;
    int fd_ = -1;
    std::unique_ptr<BufferedFile> buffered_;  // none for standard output
    SNDFILE* file_ = nullptr;
    // Frames converted to integers per call of libsndfile's writer.
    static constexpr sf_count_t k_integer_frames = 4096;
    int channels_ = 0;
    std::vector<std::int32_t> integers_;  // empty when libsndfile gets floats
};

// A header that claims more audio than the file holds: libsndfile reads
// what is there and notes the difference in its log ("data : 576000
// (should be 299920)"), so that is where a cut-short file shows.
std::string cut_short_reason(SNDFILE* f) {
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
        if (std::sscanf(line.c_str() + first + 4, " : %lld (should be %lld)", &claimed, &present) == 2 &&
            present < claimed)
            return "its audio data is cut short: the header announces " + std::to_string(claimed) +
                   " bytes, the file holds only " + std::to_string(present);
    }
    return "";
}

class InputFile {
public:
    explicit InputFile(const std::string& path)
        : name_(is_stream(path) ? "standard input" : path), stream_(is_stream(path)) {
        const std::lock_guard<std::mutex> lock(g_sndfile_open);
        if (is_stream(path)) {
            file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
        } else {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
            if (S_ISDIR(st.st_mode)) throw RenderError("cannot read " + path + ": it is a folder");
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
            buffered_ = std::make_unique<BufferedFile>(fd_);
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
    ~InputFile() {
        if (file_) sf_close(file_);
        close_descriptor();
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const SF_INFO& info() const { return info_; }
    const std::string& name() const { return name_; }
    // The frames the header announces; 0 when unknown. A header read from
    // a pipe was written before its writer knew the length, so it does not
    // count.
    std::int64_t announced() const { return stream_ || info_.frames == SF_COUNT_MAX ? 0 : info_.frames; }
    void rewind() {
        if (sf_seek(file_, 0, SEEK_SET) != 0)
            throw RenderError("cannot read " + name_ + " twice: " + sf_strerror(file_));
    }
    sf_count_t read(float* interleaved, sf_count_t frames) { return sf_readf_float(file_, interleaved, frames); }
    bool failed() const { return sf_error(file_) != SF_ERR_NO_ERROR; }
    std::string error() const { return sf_strerror(file_); }

private:
    void close_descriptor() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    std::string name_;
    bool stream_;
    SF_INFO info_{};
    int fd_ = -1;
    std::unique_ptr<BufferedFile> buffered_;  // none for standard input
    SNDFILE* file_ = nullptr;
};

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The sample format a file of this type gets, and a note when Auto had to
// choose something other than float.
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

SF_INFO output_info(const std::string& name, int major, SampleFormat f, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | subformat(f);
    if (!sf_format_check(&info)) throw RenderError("cannot write " + name + ": unsupported format");
    return info;
}

// One pass of the input through the network and on through the tail.
// Every output frame, in order, goes to emit(interleaved stereo, frames),
// which may change the samples in place. Returns the frames emitted
// after the input ended.
template <class Emit>
std::int64_t run_network(InputFile& in, const Design& d, const RenderOptions& o, RenderReport& report,
                         double progress_from, double progress_to, Emit&& emit) {
    Instance instance;
    const int block = o.block;
    const int channels = in.info().channels;
    std::vector<float> input(static_cast<std::size_t>(block) * channels);
    std::vector<float> output(static_cast<std::size_t>(block) * 2);
    const std::int64_t expected = in.announced();
    std::int64_t done = 0, last_report = 0;
    report.replaced = 0;

    for (;;) {
        const sf_count_t n = in.read(input.data(), block);
        if (n <= 0) break;
        report.replaced += silence_non_finite(input.data(), static_cast<std::size_t>(n) * channels);
        const float* in0 = input.data();
        const float* in1 = channels == 2 ? input.data() + 1 : input.data();
        instance.process(o.proc, d.c, in0, channels, in1, channels, output.data(), 2, output.data() + 1, 2,
                         static_cast<int>(n));
        emit(output.data(), static_cast<std::int64_t>(n));
        done += n;
        if (o.progress && expected > 0 && done - last_report >= 65536) {
            o.progress(progress_from + (progress_to - progress_from) * std::min(1.0, double(done) / double(expected)));
            last_report = done;
        }
    }
    if (in.failed()) throw RenderError("cannot read " + in.name() + ": " + in.error());
    if (done < expected)
        throw RenderError("cannot render " + in.name() + ": it is damaged or cut short: it held " +
                          std::to_string(done) + " of the " + std::to_string(expected) +
                          " frames its header announces");
    report.input_frames = done;
    if (done == 0) return 0;

    // The tail (airhost/tail.h): silence in, until the output stays quiet
    // or the designed decay's limit has passed. Quiet frames are held back
    // and written only when louder ones follow, so the file ends at the last
    // audible frame. Every decision is taken frame by frame, so the result
    // does not depend on the block size; the writes go out a block at a time.
    const TailRule rule = tail_rule(d, report.rate);
    std::fill(input.begin(), input.end(), 0.0f);
    std::vector<float> pending;  // quiet frames held back, at most `hold`
    pending.reserve(static_cast<std::size_t>(rule.hold) * 2);
    std::int64_t tail = 0, quiet = 0, written = 0;
    bool finished = false;
    while (!finished && tail < rule.limit) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, rule.limit - tail));
        instance.process(o.proc, d.c, input.data(), 1, input.data(), 1, output.data(), 2, output.data() + 1, 2, n);
        int examined = 0, last_loud = -1;
        while (examined < n) {
            float* frame = output.data() + 2 * examined;
            ++examined;
            if (tail_frame_audible(rule, frame, tail + examined - 1)) {
                last_loud = examined - 1;
                quiet = 0;
            } else if (++quiet >= rule.hold) {
                finished = true;
                break;
            }
        }
        if (last_loud >= 0) {
            if (!pending.empty()) {
                emit(pending.data(), static_cast<std::int64_t>(pending.size() / 2));
                written += static_cast<std::int64_t>(pending.size() / 2);
                pending.clear();
            }
            emit(output.data(), last_loud + 1);
            written += last_loud + 1;
        }
        pending.insert(pending.end(), output.begin() + 2 * (last_loud + 1), output.begin() + 2 * examined);
        tail += examined;
    }
    return written;
}

// Throws unless the samples are finite; `at` is the first frame's time.
void require_finite(std::uint32_t largest, const InputFile& in, double at_s) {
    if (largest < k_infinity_bits) return;
    char when[32];
    std::snprintf(when, sizeof when, "%.3f s", at_s);
    throw RenderError("cannot render " + in.name() + ": the output is not finite from " + when +
                      " on (the input is too loud for the network's arithmetic)");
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

void check_output_name(const std::string& path) {
    output_major_format(path);
    resolve_destination(path);
}

RenderReport render_file(const RenderOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    if (!o.proc) throw RenderError("no library loaded");
    if (o.block < 1 || o.block > 1 << 20) throw RenderError("--block must be between 1 and 1048576 frames");
    if (!is_stream(o.output) && (o.input == o.output || same_file(o.input, o.output)))
        throw RenderError("refusing to write " + o.output + ": it is the input file");
    if (o.normalize && is_stream(o.input))
        throw RenderError("--normalize reads the input twice, which standard input cannot do");
    const int major = output_major_format(o.output, o.stream_type);
    // Refusals of OUT come before any work, --normalize's first pass too.
    if (!is_stream(o.output)) prepare_output(o.output);

    InputFile in(o.input);
    RenderReport report;
    report.rate = in.info().samplerate;
    report.input_channels = in.info().channels;
    Design d;
    try {
        d = design(o.settings, report.rate);
    } catch (const std::invalid_argument& e) {
        throw RenderError(e.what());
    }
    report.notes = d.notes;
    report.written = written_format(o.format, major, &report.notes);
    SF_INFO out_info = output_info(o.output, major, report.written, 2, in.info().samplerate);

    // With --normalize a first pass finds the network's peak; the network
    // is deterministic, so the second pass meets the same samples.
    double gain_db = o.gain_db;
    if (o.normalize) {
        std::uint32_t largest = 0;
        std::int64_t at = 0;
        run_network(in, d, o, report, 0.0, 0.5, [&](float* p, std::int64_t frames) {
            const std::uint32_t m = largest_magnitude_bits(p, static_cast<std::size_t>(frames) * 2);
            require_finite(m, in, at / report.rate);
            largest = std::max(largest, m);
            at += frames;
        });
        const double peak = float_of_bits(largest);
        gain_db = peak > 0 ? k_normalize_peak_db - 20 * std::log10(peak) : 0.0;
        in.rewind();
    }
    report.gain_db = gain_db;
    const float gain = static_cast<float>(std::pow(10.0, gain_db / 20.0));
    const bool fixed_point = report.written != SampleFormat::Float;

    PendingFile out(o.output, out_info);
    std::uint32_t largest = 0;
    std::int64_t at = 0;
    report.tail_frames =
        run_network(in, d, o, report, o.normalize ? 0.5 : 0.0, 1.0, [&](float* p, std::int64_t frames) {
            const std::size_t n = static_cast<std::size_t>(frames) * 2;
            if (gain_db != 0)
                for (std::size_t i = 0; i < n; ++i) p[i] *= gain;
            const std::uint32_t m = largest_magnitude_bits(p, n);
            require_finite(m, in, at / report.rate);
            largest = std::max(largest, m);
            if (fixed_point && m > k_full_scale_bits) report.clipped += count_beyond_full_scale(p, n);
            out.write(p, frames);
            at += frames;
        });
    if (o.progress) o.progress(1.0);
    out.commit();
    report.peak = float_of_bits(largest);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate,
               SampleFormat format) {
    const int major = output_major_format(path);
    SF_INFO info = output_info(path, major, written_format(format, major, nullptr), channels, static_cast<int>(rate));
    PendingFile out(path, info);
    out.write(interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    out.commit();
}

StereoResponse read_response(const std::string& path, double& rate, double max_seconds) {
    InputFile in(path);
    const int channels = in.info().channels;
    rate = in.info().samplerate;
    const sf_count_t limit = static_cast<sf_count_t>(max_seconds * rate);
    const sf_count_t frames = std::min(in.info().frames, limit);
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
    const sf_count_t got = in.read(interleaved.data(), frames);
    if (in.failed()) throw RenderError("cannot read " + path + ": " + in.error());
    StereoResponse ir;
    ir.left.resize(static_cast<std::size_t>(got));
    ir.right.resize(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < ir.left.size(); ++i) {
        ir.left[i] = interleaved[i * channels];
        ir.right[i] = interleaved[i * channels + channels - 1];
    }
    return ir;
}

}  // namespace air::host
