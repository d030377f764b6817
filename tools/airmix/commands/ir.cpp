// airmix ir: a preset's wet impulse response, measured, drawn or written.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "airhost/stereo_frames.h"
#include "commands/commands.h"
#include "console.h"
#include "library_choice.h"
#include "plot.h"
#include "report.h"

namespace airmix {
namespace {

using namespace air::host;

// Long enough for the decay curve to fall well past -60 dB: the pre-delay,
// 1.2 times the longer of the asked and the designed decay, 0.3 s more; at
// least one ring length, at most 12 s.
int ir_frames(const Settings& s, const Design& d, double rate) {
    // With a 20 ms pre-delay, 2 s asked and 1.8 s designed this is 0.02 + 1.2 * 2 + 0.3 = 2.72 s,
    // or 130560 frames at 48000 Hz.
    const double seconds = s.pre_delay_ms / 1000 + 1.2 * std::max(s.decay_s, d.report.decay_s) + 0.3;
    // clamp needs its lower bound no greater than its upper one, so 12 * rate must not fall below
    // k_ring_frames.
    return static_cast<int>(std::clamp(seconds * rate, double(k_ring_frames), 12 * rate));
}

}  // namespace

// Computes one response and uses it for the printed measures, the WAV file and the plot, so all
// three describe the same frames.
int run_ir(const Options& o) {
    if (!o.positional.empty()) throw UsageError("ir takes no file names but --plot and --wav");
    if (!o.wav.empty()) check_output_name(o.wav);
    Settings s = settings_of(o);
    // Set after settings_of, so it overrides whatever dry level the preset or --set gave.
    s.dry_db = -INFINITY;  // the ambience alone
    Design d;
    try {
        // Settings or a rate that design rejects came from the command line, so its
        // invalid_argument becomes a UsageError and exit code 2.
        d = design(s, o.rate);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    Chosen lib = open_library(o.library);
    const auto ir = impulse_response(lib.library.proc(), d, ir_frames(s, d, o.rate));
    const auto m = measure_response(ir, o.rate);
    if (!o.quiet) {
        std::printf("airmix ir: preset %s at %.0f Hz, wet only, library %s\n", o.preset.c_str(), o.rate,
                    lib.name.c_str());
        // The report counts frames; 1000 * frames / rate turns them into milliseconds, so 480
        // frames at 48000 Hz print as 10.0 ms.
        std::printf(
            "  layout:        reflections %.1f ms to %.1f ms after the note; loop lap %.1f ms, with a %.1f ms "
            "diffuser in it\n",
            1000.0 * d.report.first_tap_frames / o.rate, 1000.0 * d.report.last_tap_frames / o.rate,
            1000.0 * d.report.output_ap_delay / o.rate, 1000.0 * d.report.coupled_ap_delay / o.rate);
        // The share printed is the square of diffuser.wet: a wet of 0.7 prints as 49 %.
        if (d.diffuser.active())
            std::printf("  input:         diffused by %d allpasses of %.1f to %.1f ms, %.0f %% of it diffused\n",
                        air::host::k_diffuser_stages, 1000.0 * d.diffuser.delay.front() / o.rate,
                        1000.0 * d.diffuser.delay.back() / o.rate, 100.0 * d.diffuser.wet * d.diffuser.wet);
        else
            std::printf("  input:         not diffused (diffusion 0 %%)\n");
        print_measures(m, &s);
        print_notes(stdout, d.notes);
    }
    if (!o.wav.empty()) {
        // Two samples per frame, left and right in turn, as the channel count of 2 passed to
        // write_wav says.
        std::vector<float> inter(ir.left.size() * 2);
        air::host::to_interleaved(ir.left.data(), ir.right.data(), static_cast<std::int64_t>(ir.left.size()),
                                  inter.data());
        write_wav(o.wav, inter, 2, o.rate);
        if (!o.quiet) std::printf("  wrote %s\n", o.wav.c_str());
    }
    if (!o.plot.empty()) {
        PlotInfo info;
        char title[256];
        // snprintf cuts a title longer than 255 characters, so a long preset or library name
        // cannot overrun the buffer.
        std::snprintf(title, sizeof title, "airmix impulse response: preset '%s', %.0f Hz, wet only (%s)",
                      o.preset.c_str(), o.rate, lib.name.c_str());
        info.title = title;
        // The decay asked for in the settings, not the designed d.report.decay_s.
        info.claimed_decay_s = s.decay_s;
        plot_impulse_response(o.plot, ir, o.rate, m, info);
        if (!o.quiet) std::printf("  wrote %s\n", o.plot.c_str());
    }
    return 0;
}

}  // namespace airmix
