// airmix demo: a synthesised guitar phrase, dry and through the default
// preset.
#include <filesystem>

#include "commands/commands.h"
#include "console.h"
#include "library_choice.h"
#include "phrase.h"

namespace airmix {
namespace {

using namespace air::host;

// Puts -dry before the last extension and keeps the folder: takes/a.b.wav gives takes/a.b-dry.wav.
// A name without an extension gets -dry.wav appended, so phrase gives phrase-dry.wav.
std::string dry_name(const std::string& out) {
    std::filesystem::path dry = out;
    if (!dry.has_extension()) return out + "-dry.wav";
    dry.replace_filename(dry.stem().string() + "-dry" + dry.extension().string());
    return dry.string();
}

}  // namespace

int run_demo(const Options& o) {
    if (o.positional.size() > 1) throw UsageError("demo takes at most one output file");
    const std::string out = o.positional.empty() ? "airmix-demo.wav" : o.positional[0];
    const std::string dry = dry_name(out);
    // Both names are checked before either file is written.
    check_output_name(out);
    // The dry name is derived, so the user may not expect it; it gets the same check as the name
    // they gave.
    check_output_name(dry);
    const double rate = 48000;
    // lib stays in scope until the function returns, because r.proc below comes from it and
    // render_file works through it.
    Chosen lib = open_library(o.library);

    const auto phrase = guitar_phrase(rate);
    // The dry phrase has to be on disk before the render, which takes it by name as its input
    // file.
    write_wav(dry, phrase, 1, rate);

    RenderOptions r;
    r.input = dry;
    r.output = out;
    r.settings = default_preset().settings;
    r.proc = lib.library.proc();
    Progress progress("rendering", o.quiet);
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    // Clears the progress line first, so that a warning does not land on top of it.
    progress.finish();
    warn_about(out, rep);
    if (o.quiet) return 0;

    // Input and tail together: 192000 + 96000 frames at 48000 Hz are 6 s. Rendered in 0.05 s, that
    // is printed below as 120x; a measured time of zero prints 0x instead of dividing by it.
    const double audio_s = (rep.input_frames + rep.tail_frames) / rep.rate;
    std::printf("airmix demo: a clean-guitar phrase with the '%s' ambience\n", default_preset().name);
    std::printf("  library:   %s\n             %s\n", lib.name.c_str(), lib.why.c_str());
    std::printf("             %s\n", lib.library.path().c_str());
    std::printf("  preset:    %s - %s\n", default_preset().name, default_preset().description);
    std::printf("  dry:       %s (mono, %.0f Hz, %.2f s)\n", dry.c_str(), rate, rep.input_frames / rate);
    std::printf("  wet:       %s (stereo %s, %.2f s: %.2f s phrase + %.2f s ambience tail)\n", out.c_str(),
                format_name(rep.written), audio_s, rep.input_frames / rate, rep.tail_frames / rate);
    std::printf("  peak:      %s\n", db_text(rep.peak).c_str());
    std::printf("  speed:     %.0fx real time (%.1f ms for %.2f s of audio, file reading and writing included)\n",
                rep.seconds > 0 ? audio_s / rep.seconds : 0.0, 1000 * rep.seconds, audio_s);
    print_notes(stdout, rep.notes);
    std::printf("listen: play %s and %s side by side\n", dry.c_str(), out.c_str());
    return 0;
}

}  // namespace airmix
