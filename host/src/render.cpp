#include "airhost/render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "airhost/instance.h"

namespace air::host {
namespace {

// The temporary file's name lives in a static buffer so that a signal
// handler can read it without allocating.
char g_temporary[4096] = {};
std::atomic<bool> g_have_temporary{false};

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

int output_major_format(const std::string& path) {
    const std::string e = lower_extension(path);
    if (e == "wav") return SF_FORMAT_WAV;
    if (e == "aif" || e == "aiff") return SF_FORMAT_AIFF;
    if (e == "flac") return SF_FORMAT_FLAC;
    throw RenderError("cannot write " + path + ": unsupported output type" +
                      (e.empty() ? std::string(" (no extension)") : " '." + e + "'") + "; use .wav, .aiff or .flac");
}

// A file being written: a temporary beside the destination, removed
// unless commit() renamed it into place.
class PendingFile {
public:
    PendingFile(const std::string& destination, SF_INFO& info) : destination_(destination) {
        struct stat st {};
        if (stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw RenderError("cannot write " + destination + ": it exists and is not a regular file");
        const std::string folder = folder_of(destination);
        std::string pattern = folder + "/." + base_of(destination) + ".airmix-XXXXXX";
        if (pattern.size() >= sizeof g_temporary)
            throw RenderError("cannot write " + destination + ": the path is too long");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw RenderError("cannot write to folder " + folder + ": " + std::strerror(errno));
        temporary_ = name.data();
        // mkstemp makes the file private; the result gets the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        std::memcpy(g_temporary, temporary_.c_str(), temporary_.size() + 1);
        g_have_temporary = true;
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (!file_) {
            const std::string why = sf_strerror(nullptr);
            close(fd);
            discard();
            throw RenderError("cannot write " + destination + ": " + why);
        }
        if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The PEAK chunk carries a time stamp; without it the same render
        // gives the same bytes.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    }
    ~PendingFile() {
        if (file_) sf_close(file_);
        file_ = nullptr;
        discard();
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const float* interleaved, sf_count_t frames) {
        errno = 0;
        const sf_count_t n = sf_writef_float(file_, interleaved, frames);
        if (n != frames) fail_write();
    }

    void commit() {
        sf_write_sync(file_);
        if (sf_error(file_) != SF_ERR_NO_ERROR) fail_write();
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0) fail_write();
        if (std::rename(temporary_.c_str(), destination_.c_str()) != 0)
            throw RenderError("cannot write " + destination_ + ": " + std::strerror(errno));
        g_have_temporary = false;
        temporary_.clear();
    }

private:
    [[noreturn]] void fail_write() {
        const int e = errno;
        if (e == ENOSPC) throw RenderError("cannot write " + destination_ + ": the disk is full");
        throw RenderError("cannot write " + destination_ + ": " +
                          (e ? std::strerror(e) : (file_ ? sf_strerror(file_) : "write failed")));
    }
    void discard() {
        if (!temporary_.empty()) {
            g_have_temporary = false;
            unlink(temporary_.c_str());
            temporary_.clear();
        }
    }

    std::string destination_;
    std::string temporary_;
    SNDFILE* file_ = nullptr;
};

class InputFile {
public:
    explicit InputFile(const std::string& path) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw RenderError("cannot read " + path + ": it is a folder");
        file_ = sf_open(path.c_str(), SFM_READ, &info_);
        if (!file_) {
            const int e = sf_error(nullptr);
            if (e == SF_ERR_UNRECOGNISED_FORMAT || e == SF_ERR_MALFORMED_FILE)
                throw RenderError("cannot read " + path + ": not an audio file that libsndfile knows");
            throw RenderError("cannot read " + path + ": " + sf_strerror(nullptr));
        }
        if (info_.channels < 1 || info_.channels > 2)
            throw RenderError("cannot render " + path + ": it has " + std::to_string(info_.channels) +
                              " channels; airmix takes mono or stereo files");
        if (info_.samplerate < k_min_rate || info_.samplerate > k_max_rate)
            throw RenderError("cannot render " + path + ": its sample rate " + std::to_string(info_.samplerate) +
                              " Hz is outside 8000 to 192000 Hz");
    }
    ~InputFile() {
        if (file_) sf_close(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const SF_INFO& info() const { return info_; }
    sf_count_t read(float* interleaved, sf_count_t frames) { return sf_readf_float(file_, interleaved, frames); }
    bool failed() const { return sf_error(file_) != SF_ERR_NO_ERROR; }
    std::string error() const { return sf_strerror(file_); }

private:
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int subformat(SampleFormat f, int major) {
    if (major == SF_FORMAT_FLAC) {
        if (f == SampleFormat::Float) throw RenderError("FLAC cannot hold float samples; use --format pcm24 or .wav");
        return SF_FORMAT_PCM_24;
    }
    return f == SampleFormat::Float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24;
}

}  // namespace

const char* current_temporary_file() { return g_have_temporary ? g_temporary : ""; }

RenderReport render_file(const RenderOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    if (!o.proc) throw RenderError("no library loaded");
    if (o.block < 1 || o.block > 1 << 20) throw RenderError("--block must be between 1 and 1048576 frames");
    if (o.input == o.output || same_file(o.input, o.output))
        throw RenderError("refusing to write " + o.output + ": it is the input file");
    const int major = output_major_format(o.output);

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

    SF_INFO out_info{};
    out_info.samplerate = in.info().samplerate;
    out_info.channels = 2;
    out_info.format = major | subformat(o.format, major);
    if (!sf_format_check(&out_info)) throw RenderError("cannot write " + o.output + ": unsupported format");
    PendingFile out(o.output, out_info);

    Instance instance;
    const int block = o.block;
    const int channels = in.info().channels;
    std::vector<float> input(static_cast<std::size_t>(block) * channels);
    std::vector<float> output(static_cast<std::size_t>(block) * 2);
    double peak = 0;
    const auto track_peak = [&](const float* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, double(std::fabs(p[i])));
    };
    const std::int64_t expected = in.info().frames;
    std::int64_t done = 0, last_report = 0;

    for (;;) {
        const sf_count_t n = in.read(input.data(), block);
        if (n <= 0) break;
        const float* in0 = input.data();
        const float* in1 = channels == 2 ? input.data() + 1 : input.data();
        instance.process(o.proc, d.c, in0, channels, in1, channels, output.data(), 2, output.data() + 1, 2,
                         static_cast<int>(n));
        track_peak(output.data(), static_cast<std::size_t>(n) * 2);
        out.write(output.data(), n);
        done += n;
        if (o.progress && expected > 0 && done - last_report >= 65536) {
            o.progress(std::min(1.0, double(done) / double(expected)));
            last_report = done;
        }
    }
    if (in.failed()) throw RenderError("cannot read " + o.input + ": " + in.error());
    report.input_frames = done;

    // The tail: silence in, until the output stays quiet or a ring length
    // has passed. Quiet frames are held back and written only when louder
    // ones follow, so the file ends at the last audible frame. Every
    // decision is taken frame by frame, so the result does not depend on
    // the block size.
    if (done > 0) {
        const double floor = std::pow(10.0, k_tail_floor_db / 20.0);
        const std::int64_t cap = k_ring_frames;
        const std::int64_t hold = std::min<std::int64_t>(cap, d.first_tap_frames + std::lround(0.1 * report.rate));
        const std::int64_t fade = std::max<std::int64_t>(1, std::lround(0.01 * report.rate));
        std::vector<float> silence(static_cast<std::size_t>(block), 0.0f);
        std::vector<float> pending;
        pending.reserve(static_cast<std::size_t>(hold) * 2);
        std::int64_t tail = 0, quiet = 0;
        bool finished = false;
        while (!finished && tail < cap) {
            const int n = static_cast<int>(std::min<std::int64_t>(block, cap - tail));
            instance.process(o.proc, d.c, silence.data(), 1, silence.data(), 1, output.data(), 2, output.data() + 1, 2,
                             n);
            for (int i = 0; i < n && !finished; ++i, ++tail) {
                float* frame = output.data() + 2 * i;
                if (tail >= cap - fade) {
                    const float g = static_cast<float>(double(cap - tail) / double(fade));
                    frame[0] *= g;
                    frame[1] *= g;
                }
                if (std::fabs(frame[0]) >= floor || std::fabs(frame[1]) >= floor) {
                    if (!pending.empty()) {
                        out.write(pending.data(), static_cast<sf_count_t>(pending.size() / 2));
                        report.tail_frames += static_cast<std::int64_t>(pending.size() / 2);
                        pending.clear();
                    }
                    out.write(frame, 1);
                    report.tail_frames += 1;
                    track_peak(frame, 2);
                    quiet = 0;
                } else {
                    pending.push_back(frame[0]);
                    pending.push_back(frame[1]);
                    if (++quiet >= hold) finished = true;
                }
            }
        }
    }
    if (o.progress) o.progress(1.0);
    out.commit();
    report.peak = peak;
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, double rate,
               SampleFormat format) {
    const int major = output_major_format(path);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = major | subformat(format, major);
    if (!sf_format_check(&info)) throw RenderError("cannot write " + path + ": unsupported format");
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
