#include "airhost/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "airhost/engine.h"
#include "airhost/magnitude_scan.h"
#include "airhost/stereo_frames.h"
#include "audio_output.h"
#include "input_file.h"

namespace air::host {
namespace {

[[noreturn]] void throw_not_finite(const InputFile& in, double at_s) {
    char when[32];
    std::snprintf(when, sizeof when, "%.3f s", at_s);
    throw RenderError("cannot render " + in.name() + ": the output is not finite from " + when +
                      " on (the input is too loud for the network's arithmetic)");
}

// Why a file that ended after `held` frames of the `announced` its header
// gives is refused: by render and by analyze alike.
std::string cut_short_text(std::int64_t held, std::int64_t announced) {
    return "it is damaged or cut short: it held " + std::to_string(held) + " of the " + std::to_string(announced) +
           " frames its header announces";
}

// One pass of the input through the engine (settings fixed, so every chunk
// is one kernel call with the designed block) and on through the tail.
// Every output frame, in order, goes to emit(interleaved stereo, frames),
// which may change the samples in place. Returns the frames emitted
// after the input ended.
template <class Emit>
std::int64_t run_network(InputFile& in, const Design& d, const RenderOptions& o, RenderReport& report,
                         double progress_from, double progress_to, Emit&& emit) {
    auto engine = std::make_unique<Engine>(report.rate, o.proc);
    // Every finite sample goes in as it is; the file's infinities and NaNs
    // are replaced (and counted per file sample) below.
    engine->set_input_limit(std::numeric_limits<float>::infinity());
    engine->start(o.settings);
    const int block = o.block;
    const int channels = in.info().channels;
    std::vector<float> input(static_cast<std::size_t>(block) * channels);
    std::vector<float> output(static_cast<std::size_t>(block) * 2);
    std::vector<float> planar(static_cast<std::size_t>(block) * 4);
    float* const l = planar.data();
    float* const r = l + block;
    float* const out_l = r + block;
    float* const out_r = out_l + block;
    const std::int64_t expected = in.announced();
    std::int64_t done = 0, last_report = 0;
    report.replaced = 0;
    // n frames of l and r through the engine into output;
    // a network that stopped being finite fails the render.
    const auto process = [&](const float* in_l, const float* in_r, int n, std::int64_t at) {
        const std::int64_t cleared = engine->cleared_networks();
        engine->process(in_l, in_r, out_l, out_r, n);
        if (engine->cleared_networks() != cleared) throw_not_finite(in, double(at) / report.rate);
        to_interleaved(out_l, out_r, n, output.data());
    };

    for (;;) {
        const sf_count_t n = in.read(input.data(), block);
        if (n <= 0) break;
        report.replaced += silence_non_finite(input.data(), static_cast<std::size_t>(n) * channels);
        to_planar(input.data(), channels, n, l, r);
        process(l, r, static_cast<int>(n), done);
        emit(output.data(), static_cast<std::int64_t>(n));
        done += n;
        if (o.progress && expected > 0 && done - last_report >= 65536) {
            o.progress(progress_from + (progress_to - progress_from) * std::min(1.0, double(done) / double(expected)));
            last_report = done;
        }
    }
    if (in.failed()) throw RenderError("cannot read " + in.name() + ": " + in.error());
    if (done < expected) throw RenderError("cannot render " + in.name() + ": " + cut_short_text(done, expected));
    report.input_frames = done;
    if (done == 0) return 0;

    // The tail (airhost/tail.h): silence in, until the output stays quiet
    // or the designed decay's limit has passed. Quiet frames are held back
    // and written only when louder ones follow, so the file ends at the last
    // audible frame; the writes go out a block at a time.
    const TailRule rule = tail_rule(d.report, report.rate);
    TailScanner scanner(rule);
    // Silence in, as whole blocks, as the input went in.
    std::fill(planar.begin(), planar.begin() + 2 * block, 0.0f);
    std::vector<float> pending;  // quiet frames held back, at most `hold`
    pending.reserve(static_cast<std::size_t>(rule.hold) * 2);
    while (!scanner.ended()) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, scanner.remaining()));
        const std::int64_t start = scanner.scanned();
        process(l, r, n, done + start);
        const std::int64_t examined = scanner.scan(output.data(), n);
        const std::int64_t loud = scanner.kept() - start;  // this block's frames up to its last audible one
        if (loud > 0) {
            if (!pending.empty()) emit(pending.data(), static_cast<std::int64_t>(pending.size() / 2));
            pending.clear();
            emit(output.data(), loud);
        }
        pending.insert(pending.end(), output.begin() + 2 * std::max<std::int64_t>(loud, 0),
                       output.begin() + 2 * examined);
    }
    return scanner.kept();
}

// Throws unless the samples are finite; `at` is the first frame's time.
void require_finite(std::uint32_t largest, const InputFile& in, double at_s) {
    if (largest >= k_infinity_bits) throw_not_finite(in, at_s);
}

}  // namespace

void check_render_options(const RenderOptions& o) {
    if (o.block < 1 || o.block > 1 << 20) throw RenderError("--block must be between 1 and 1048576 frames");
    if (!is_stream(o.output) && o.input == o.output)
        throw RenderError("refusing to write " + o.output + ": it is the input file");
    if (o.normalize && is_stream(o.input))
        throw RenderError("--normalize reads the input twice, which standard input cannot do");
    const int major = output_major_format(o.output, o.stream_type);
    written_format(o.format, major, nullptr);
    if (is_stream(o.output) && (major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF) && !standard_output_is_a_file())
        throw RenderError("cannot write " + o.stream_type +
                          " to standard output: it is a pipe, and that header states the length before the audio, "
                          "which a pipe cannot take back; use --type au (the default) or flac, or write to a file");
}

RenderReport render_file(const RenderOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    if (!o.proc) throw RenderError("no library loaded");
    check_render_options(o);
    if (!is_stream(o.output) && same_file(o.input, o.output))
        throw RenderError("refusing to write " + o.output + ": it is the input file");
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

    AudioOutput out(o.output, out_info);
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
    AudioOutput out(path, info);
    out.write(interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    out.commit();
}

StereoResponse read_response(const std::string& path, double& rate, double max_seconds, int* channel_count,
                             bool* longer) {
    InputFile in(path);
    const int channels = in.info().channels;
    rate = in.info().samplerate;
    const sf_count_t limit = static_cast<sf_count_t>(max_seconds * rate);
    if (channel_count) *channel_count = channels;
    if (longer) *longer = in.info().frames > limit;
    const sf_count_t frames = std::min(in.info().frames, limit);
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
    const sf_count_t got = in.read(interleaved.data(), frames);
    if (in.failed()) throw RenderError("cannot read " + path + ": " + in.error());
    // A file that ends before the part asked for of what its header
    // announces is refused, as a render refuses it.
    if (in.announced() > 0 && got < frames)
        throw RenderError("cannot read " + path + ": " + cut_short_text(got, in.announced()));
    StereoResponse ir;
    ir.left.resize(static_cast<std::size_t>(got));
    ir.right.resize(static_cast<std::size_t>(got));
    to_planar(interleaved.data(), channels, got, ir.left.data(), ir.right.data());
    return ir;
}

}  // namespace air::host
