// airmix: renders audio through one of the GuitarAirMixer libraries.
//
//   airmix demo [OUT]                        the guitar phrase, dry and with the default preset
//   airmix render IN OUT [options]           one file through the ambience
//   airmix render IN... --out-dir DIR        several files or folders, spread over the cores
//   airmix ir [options] [--plot FILE.png]    a preset's impulse response, measured
//   airmix analyze [--table] FILE...         the same measures of responses in files
//   airmix presets                           the presets and the settings' ranges
//   airmix libraries                         which libraries exist, which is chosen here and why
//
// Every error is one line on stderr and a non-zero exit code: 2 for a
// mistake on the command line, 1 for a render or file that failed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/choice.h"
#include "airhost/cleanup.h"
#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/library_table.h"
#include "airhost/loader.h"
#include "airhost/render.h"
#include "airhost/settings.h"
#include "batch.h"
#include "phrase.h"
#include "plot.h"
#include "report.h"
#include "suggest.h"

namespace {

using namespace air::host;
using airmix::did_you_mean;

constexpr int k_exit_usage = 2;
constexpr int k_exit_failure = 1;
constexpr double k_analyze_max_s = 60;  // seconds of a file that analyze reads

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::vector<std::string> positional;
    std::string preset = default_preset().name;
    std::vector<std::string> sets;
    std::string library = "auto";
    int block = 4096;
    SampleFormat format = SampleFormat::Auto;
    std::string type = "flac";
    double rate = 48000;
    double gain_db = 0;
    bool normalize = false;
    std::string out_dir;
    int jobs = 0;  // 0: one per logical processor
    std::string plot, wav;
    bool table = false;
    bool quiet = false;
    bool help = false;
};

// One command-line flag: its name, whether a value follows, and its line
// in the help.
struct Flag {
    const char* name;
    const char* value;  // nullptr for a flag without a value
    const char* help;
};

constexpr RateRangeText k_rate_help = rate_range_text("sample rate of the impulse response, ", " (default 48000)");

const Flag k_flags[] = {
    {"--preset", "P", "start from preset P (airmix presets lists them; default studio)"},
    {"--set", "NAME=VALUE", "change one setting, as often as needed (airmix presets lists them)"},
    {"--library", "L", "auto (default), gen<N>/<CLASS> such as gen3/GENERIC_MULTI_CORE, or a path to a .so"},
    {"--library-dir", "DIR",
     "look for the libraries in DIR/gen<N>/ (also the environment variable AIRMIX_LIBRARY_DIR)"},
    {"--block", "N", "frames per call of the library, 1 to 1048576 (default 4096; the output is the same)"},
    {"--format", "F", "sample format: float (default where the type holds it), pcm24 or pcm16"},
    {"--type", "T", "file type when OUT is -: flac (default) or au; wav or aiff when standard output is a file"},
    {"--gain", "DB", "output gain in dB, applied after the ambience"},
    {"--normalize", nullptr, "bring the output's peak to -1 dBFS (renders twice; not with standard input)"},
    {"--out-dir", "DIR", "write each input to DIR under its own name (.wav when its type is not written)"},
    {"--jobs", "N", "render at most N files at once (default: one per logical processor)"},
    {"--rate", "HZ", k_rate_help.text},
    {"--plot", "FILE.png", "draw the impulse response with gnuplot"},
    {"--wav", "FILE.wav", "write the impulse response as a stereo float file"},
    {"--table", nullptr, "print one Markdown table with a column per file"},
    {"--quiet", nullptr, "print nothing but warnings and errors"},
    {"--help", nullptr, "this help"},
};

const Flag* find_flag(const std::string& name) {
    for (const auto& f : k_flags)
        if (name == f.name) return &f;
    return nullptr;
}

struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    std::vector<std::string> flags;
    int (*run)(const Options&);
};

int cmd_render(const Options& o);
int cmd_demo(const Options& o);
int cmd_ir(const Options& o);
int cmd_analyze(const Options& o);
int cmd_presets(const Options& o);
int cmd_libraries(const Options& o);

const std::vector<std::string> k_library_flags = {"--library", "--library-dir"};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"render",
         "airmix render IN OUT [options]\n       airmix render IN... --out-dir DIR [options]",
         "Renders IN (mono or stereo; WAV, AIFF, FLAC, OGG and what else libsndfile reads) to OUT (.wav, .aiff or\n"
         ".flac), ambience tail included. - reads standard input or writes standard output. Several inputs or\n"
         "folders go to --out-dir, spread over the cores; one that fails does not stop the others.",
         {"--preset", "--set", "--library", "--library-dir", "--block", "--format", "--type", "--gain", "--normalize",
          "--out-dir", "--jobs", "--quiet"},
         cmd_render},
        {"demo",
         "airmix demo [OUT.wav] [options]",
         "Synthesises a clean-guitar phrase and renders it with the default preset; writes OUT (default\n"
         "airmix-demo.wav) and the dry phrase beside it (OUT-dry.wav).",
         {"--library", "--library-dir", "--quiet"},
         cmd_demo},
        {"ir",
         "airmix ir [options]",
         "The wet impulse response of a preset: its figures, and a plot or a file.",
         {"--preset", "--set", "--library", "--library-dir", "--rate", "--plot", "--wav", "--quiet"},
         cmd_ir},
        {"analyze",
         "airmix analyze [--table] FILE...",
         "The same measures as ir, of impulse responses in files (impulse at the first frame, at most 60 s read).",
         {"--table"},
         cmd_analyze},
        {"presets", "airmix presets", "The presets and every setting with its range.", {}, cmd_presets},
        {"libraries",
         "airmix libraries",
         "The libraries, whether each loads here, and which one auto picks and why.",
         {"--library-dir"},
         cmd_libraries},
    };
    return table;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    names.push_back("help");
    return names;
}

const Command* find_command(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

std::string usage() {
    std::string u = "usage:\n";
    for (const auto& c : commands()) {
        std::string lines = c.synopsis;
        for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += 3)
            lines.replace(at, 1, "\n  ");
        u += "  " + lines + "\n";
    }
    u += "  airmix help COMMAND | airmix COMMAND --help   what a command does and its options\n"
         "  airmix --version\n";
    return u;
}

void print_command_help(const Command& c) {
    std::printf("usage: %s\n\n%s\n", c.synopsis, c.summary);
    if (c.flags.empty()) return;
    std::printf("\noptions:\n");
    for (const auto& name : c.flags) {
        const Flag* f = find_flag(name);
        const std::string left = std::string(f->name) + (f->value ? std::string(" ") + f->value : "");
        std::printf("  %-22s %s\n", left.c_str(), f->help);
    }
}

int parse_int(const std::string& flag, const std::string& v, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < low || n > high)
        throw UsageError(flag + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", got '" + v + "'");
    return static_cast<int>(n);
}

double parse_db(const std::string& flag, const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(x) || std::fabs(x) > 120)
        throw UsageError(flag + " wants a level in dB from -120 to 120, got '" + v + "'");
    return x;
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (const auto& p : presets()) names.push_back(p.name);
    return names;
}

void apply_flag(Options& o, const std::string& flag, const std::string& value) {
    if (flag == "--preset") {
        const auto names = preset_names();
        if (std::find(names.begin(), names.end(), value) == names.end()) {
            std::string known;
            for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
            const std::string hint = did_you_mean(value, names);
            throw UsageError("unknown preset '" + value + "'" + (hint.empty() ? " (known: " + known + ")" : hint));
        }
        o.preset = value;
    } else if (flag == "--set") {
        const std::string name = value.substr(0, value.find('='));
        if (!find_setting(name)) {
            std::vector<std::string> names;
            for (const auto& info : setting_table()) names.push_back(info.name);
            const std::string hint = did_you_mean(name, names);
            if (!hint.empty()) throw UsageError("unknown setting '" + name + "'" + hint);
        }
        o.sets.push_back(value);
    } else if (flag == "--library")
        o.library = value;
    else if (flag == "--library-dir")
        use_library_dir(value);
    else if (flag == "--block")
        o.block = parse_int(flag, value, 1, 1 << 20);
    else if (flag == "--format") {
        if (value == "float")
            o.format = SampleFormat::Float;
        else if (value == "pcm24")
            o.format = SampleFormat::Pcm24;
        else if (value == "pcm16")
            o.format = SampleFormat::Pcm16;
        else
            throw UsageError("--format is float, pcm24 or pcm16, got '" + value + "'");
    } else if (flag == "--type")
        o.type = value;
    else if (flag == "--gain")
        o.gain_db = parse_db(flag, value);
    else if (flag == "--normalize")
        o.normalize = true;
    else if (flag == "--out-dir")
        o.out_dir = value;
    else if (flag == "--jobs")
        o.jobs = parse_int(flag, value, 1, 1024);
    else if (flag == "--rate")
        o.rate = parse_int(flag, value, static_cast<long>(k_min_rate), static_cast<long>(k_max_rate));
    else if (flag == "--plot")
        o.plot = value;
    else if (flag == "--wav")
        o.wav = value;
    else if (flag == "--table")
        o.table = true;
    else if (flag == "--quiet")
        o.quiet = true;
    else if (flag == "--help")
        o.help = true;
}

Options parse(int argc, char** argv, const Command& command) {
    Options o;
    bool options_ended = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // "-" alone is standard input or output; after "--" every word is a
        // file name, so a file named "-x.wav" can still be given.
        if (options_ended || a == "-" || a[0] != '-') {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        if (a == "-h") {
            o.help = true;
            continue;
        }
        if (a.compare(0, 2, "--") != 0) {
            std::vector<std::string> names = command.flags;
            names.push_back("--help");
            const std::string hint = did_you_mean(a, names);
            throw UsageError("option " + a + " is not an option of " + command.name +
                             (hint.empty() ? "; a file name that begins with '-' goes after '--'" : hint));
        }
        std::string flag = a, value;
        const auto eq = a.find('=');
        bool inline_value = false;
        if (eq != std::string::npos && a.compare(0, 5, "--set") != 0) {
            flag = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        const Flag* f = find_flag(flag);
        if (flag != "--help" &&
            (!f || std::find(command.flags.begin(), command.flags.end(), flag) == command.flags.end())) {
            std::vector<std::string> names = command.flags;
            names.push_back("--help");
            throw UsageError("option " + flag + (f ? " does not apply to " : " is not an option of ") + command.name +
                             did_you_mean(flag, names));
        }
        if (f->value && !inline_value) {
            if (i + 1 >= argc) throw UsageError(flag + " needs a value");
            value = argv[++i];
        } else if (!f->value && inline_value) {
            throw UsageError(flag + " takes no value");
        }
        apply_flag(o, flag, value);
    }
    return o;
}

Settings settings_of(const Options& o) {
    Settings s;
    try {
        s = find_preset(o.preset).settings;
        for (const auto& a : o.sets) apply_setting(s, a);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    return s;
}

struct Chosen {
    Library library;
    std::string name;
    std::string why;
};

// Opens a library; a missing one is reported with the folder airmix looked
// in and how that folder was chosen.
Library load(const std::string& path, const std::string& name) {
    try {
        return Library(path);
    } catch (const LoadError& e) {
        if (access(path.c_str(), F_OK) == 0 || name == path) throw;
        throw LoadError("library " + name + " not found: there is no " + path + " (library folder " + library_dir() +
                        ": " + library_dir_origin() + "); point --library-dir or " + k_library_dir_variable +
                        " at the folder that holds gen1/, gen2/ and gen3/");
    }
}

Chosen open_library(const std::string& which) {
    if (which == "auto") {
        const auto choice = choose_library(detect_cpu());
        return {load(library_path(choice.generation, choice.processor_class), choice.name()), choice.name(),
                choice.reason};
    }
    return {load(resolve_library(which), which), which, "chosen with --library"};
}

// One progress line on stderr, only when stderr is a terminal.
class Progress {
public:
    Progress(std::string label, bool quiet) : label_(std::move(label)), enabled_(!quiet && isatty(2) == 1) {}
    ~Progress() { finish(); }
    std::function<void(double)> callback() {
        if (!enabled_) return {};
        return [this](double f) { draw(f); };
    }
    void finish() {
        if (enabled_ && drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    void draw(double f) {
        const int width = 40, filled = static_cast<int>(f * width + 0.5);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), static_cast<int>(f * 100 + 0.5));
        std::fflush(stderr);
        drawn_ = true;
    }
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
};

std::string db_text(double linear) {
    char buf[32];
    if (linear <= 0) return "-inf dBFS";
    std::snprintf(buf, sizeof buf, "%+.1f dBFS", 20 * std::log10(linear));
    return buf;
}

const char* format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm24:
            return "24-bit";
        case SampleFormat::Pcm16:
            return "16-bit";
        default:
            return "float";
    }
}

void print_notes(FILE* to, const std::vector<std::string>& notes) {
    for (const auto& n : notes) std::fprintf(to, "  note:      %s\n", n.c_str());
}

// The warnings a render can leave; on stderr, even with --quiet. Each is
// one line.
void warn_about(const std::string& name, const RenderReport& rep) {
    if (rep.replaced > 0)
        std::fprintf(stderr, "airmix: warning: %s: %lld infinite or NaN input samples were replaced by silence\n",
                     name.c_str(), static_cast<long long>(rep.replaced));
    if (rep.clipped > 0) {
        std::fprintf(stderr,
                     "airmix: warning: %s: %lld samples beyond full scale were clipped in the %s file (peak %s); "
                     "lower the level with --gain %.1f or use --normalize\n",
                     name.c_str(), static_cast<long long>(rep.clipped), format_name(rep.written),
                     db_text(rep.peak).c_str(), -std::ceil(20 * std::log10(rep.peak) * 10) / 10);
    } else if (rep.peak > 1.0) {
        std::fprintf(stderr,
                     "airmix: warning: %s: the output peaks at %s, above full scale; it clips when played or "
                     "converted (lower it with --gain %.1f or use --normalize)\n",
                     name.c_str(), db_text(rep.peak).c_str(), -std::ceil(20 * std::log10(rep.peak) * 10) / 10);
    }
}

RenderOptions render_options_of(const Options& o, const Library& lib) {
    RenderOptions r;
    r.settings = settings_of(o);
    r.block = o.block;
    r.format = o.format;
    r.stream_type = o.type;
    r.gain_db = o.gain_db;
    r.normalize = o.normalize;
    r.proc = lib.proc();
    return r;
}

int render_one(const Options& o, const Chosen& lib, RenderOptions r) {
    r.input = o.positional[0];
    r.output = o.positional[1];
    Progress progress("rendering", o.quiet || r.output == k_standard_stream);
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    progress.finish();
    warn_about(r.output == k_standard_stream ? "standard output" : r.output, rep);
    if (o.quiet) return 0;
    // The report goes where the audio does not.
    FILE* to = r.output == k_standard_stream ? stderr : stdout;
    const double seconds = (rep.input_frames + rep.tail_frames) / rep.rate;
    std::fprintf(to, "airmix: %s -> %s\n", r.input.c_str(), r.output.c_str());
    std::fprintf(to, "  library:   %s (%s)\n", lib.name.c_str(), lib.why.c_str());
    std::fprintf(to, "  preset:    %s%s\n", o.preset.c_str(), o.sets.empty() ? "" : " with --set changes");
    std::fprintf(to, "  audio:     %s, %.0f Hz, %.2f s in + %.2f s tail, written as %s\n",
                 rep.input_channels == 1 ? "mono" : "stereo", rep.rate, rep.input_frames / rep.rate,
                 rep.tail_frames / rep.rate, format_name(rep.written));
    std::fprintf(to, "  peak:      %s", db_text(rep.peak).c_str());
    if (rep.gain_db != 0) std::fprintf(to, " after %+.1f dB gain", rep.gain_db);
    std::fprintf(to, "\n  speed:     %.0fx real time\n", rep.seconds > 0 ? seconds / rep.seconds : 0.0);
    print_notes(to, rep.notes);
    return 0;
}

int render_many(const Options& o, const RenderOptions& common) {
    const auto inputs = airmix::expand_inputs(o.positional);
    const auto jobs = airmix::jobs_into_folder(inputs, o.out_dir);
    const int workers = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Progress progress("rendering " + std::to_string(jobs.size()) + " files", o.quiet);
    const auto results = airmix::render_all(jobs, common, workers, progress.callback());
    progress.finish();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& r = results[i];
        if (!r.ok) {
            ++failed;
            std::fprintf(stderr, "airmix: %s\n", r.error.c_str());
            continue;
        }
        warn_about(jobs[i].output, r.report);
        if (!o.quiet)
            std::printf("  %s -> %s: %.2f s + %.2f s tail, peak %s\n", jobs[i].input.c_str(), jobs[i].output.c_str(),
                        r.report.input_frames / r.report.rate, r.report.tail_frames / r.report.rate,
                        db_text(r.report.peak).c_str());
    }
    if (failed) {
        std::fprintf(stderr, "airmix: %zu of %zu files failed; the other %zu were written to %s\n", failed, jobs.size(),
                     jobs.size() - failed, o.out_dir.c_str());
        return k_exit_failure;
    }
    if (!o.quiet) std::printf("airmix: rendered %zu files to %s\n", jobs.size(), o.out_dir.c_str());
    return 0;
}

int cmd_render(const Options& o) {
    if (o.out_dir.empty()) {
        if (o.positional.size() != 2) throw UsageError("render wants IN and OUT, or several inputs with --out-dir DIR");
        if (o.jobs) throw UsageError("--jobs applies with --out-dir");
    } else if (o.positional.empty()) {
        throw UsageError("render --out-dir wants at least one input file or folder");
    }
    Chosen lib = open_library(o.library);
    const RenderOptions common = render_options_of(o, lib.library);
    return o.out_dir.empty() ? render_one(o, lib, common) : render_many(o, common);
}

std::string dry_name(const std::string& out) {
    const auto slash = out.find_last_of('/');
    const auto dot = out.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + "-dry.wav";
    return out.substr(0, dot) + "-dry" + out.substr(dot);
}

int cmd_demo(const Options& o) {
    if (o.positional.size() > 1) throw UsageError("demo takes at most one output file");
    const std::string out = o.positional.empty() ? "airmix-demo.wav" : o.positional[0];
    const std::string dry = dry_name(out);
    // Both names are checked before either file is written.
    check_output_name(out);
    check_output_name(dry);
    const double rate = 48000;
    Chosen lib = open_library(o.library);

    const auto phrase = airmix::guitar_phrase(rate);
    write_wav(dry, phrase, 1, rate);

    RenderOptions r;
    r.input = dry;
    r.output = out;
    r.settings = default_preset().settings;
    r.proc = lib.library.proc();
    Progress progress("rendering", o.quiet);
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    progress.finish();
    warn_about(out, rep);
    if (o.quiet) return 0;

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

// Long enough for the decay curve to fall well past -60 dB: the pre-delay,
// 1.2 times the longer of the asked and the designed decay, 0.3 s more; at
// least one ring length, at most 12 s.
int ir_frames(const Settings& s, const Design& d, double rate) {
    const double seconds = s.pre_delay_ms / 1000 + 1.2 * std::max(s.decay_s, d.decay_s) + 0.3;
    return static_cast<int>(std::clamp(seconds * rate, double(k_ring_frames), 12 * rate));
}

int cmd_ir(const Options& o) {
    if (!o.positional.empty()) throw UsageError("ir takes no file names but --plot and --wav");
    if (!o.wav.empty()) check_output_name(o.wav);
    Settings s = settings_of(o);
    s.dry_db = -INFINITY;  // the ambience alone
    Design d;
    try {
        d = design(s, o.rate);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    Chosen lib = open_library(o.library);
    const auto ir = impulse_response(lib.library.proc(), d.c, ir_frames(s, d, o.rate));
    const auto m = measure_response(ir, o.rate);
    if (!o.quiet) {
        std::printf("airmix ir: preset %s at %.0f Hz, wet only, library %s\n", o.preset.c_str(), o.rate,
                    lib.name.c_str());
        std::printf(
            "  layout:        reflections %.1f ms to %.1f ms after the note; loop lap %.1f ms, with a %.1f ms "
            "diffuser in it\n",
            1000.0 * d.first_tap_frames / o.rate, 1000.0 * d.last_tap_frames / o.rate,
            1000.0 * d.output_ap_delay / o.rate, 1000.0 * d.coupled_ap_delay / o.rate);
        airmix::print_measures(m, &s);
        print_notes(stdout, d.notes);
    }
    if (!o.wav.empty()) {
        std::vector<float> inter(ir.left.size() * 2);
        for (std::size_t i = 0; i < ir.left.size(); ++i) {
            inter[2 * i] = ir.left[i];
            inter[2 * i + 1] = ir.right[i];
        }
        write_wav(o.wav, inter, 2, o.rate);
        if (!o.quiet) std::printf("  wrote %s\n", o.wav.c_str());
    }
    if (!o.plot.empty()) {
        airmix::PlotInfo info;
        char title[256];
        std::snprintf(title, sizeof title, "airmix impulse response: preset '%s', %.0f Hz, wet only (%s)",
                      o.preset.c_str(), o.rate, lib.name.c_str());
        info.title = title;
        info.claimed_decay_s = s.decay_s;
        airmix::plot_impulse_response(o.plot, ir, o.rate, m, info);
        if (!o.quiet) std::printf("  wrote %s\n", o.plot.c_str());
    }
    return 0;
}

std::string file_stem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int cmd_analyze(const Options& o) {
    if (o.positional.empty()) throw UsageError("analyze wants one or more audio files");
    std::vector<airmix::Column> columns;
    for (const auto& f : o.positional) {
        double rate = 0;
        const auto ir = read_response(f, rate, k_analyze_max_s);
        columns.push_back({file_stem(f), measure_response(ir, rate)});
        if (!o.table) {
            std::printf("airmix analyze: %s, %.0f Hz, impulse at its first frame\n", f.c_str(), rate);
            airmix::print_measures(columns.back().measures, nullptr);
        }
    }
    if (o.table) std::fputs(airmix::measures_table(columns).c_str(), stdout);
    return 0;
}

int cmd_presets(const Options&) {
    std::printf("presets (the first is the default):\n");
    for (const auto& p : presets()) {
        std::printf("  %-11s %s\n             ", p.name, p.description);
        int col = 13;
        for (const auto& info : setting_table()) {
            const std::string item = std::string(info.name) + "=" + format_value(info, p.settings.*(info.field));
            if (col + item.size() + 2 > 100) {
                std::printf("\n             ");
                col = 13;
            }
            std::printf("%s  ", item.c_str());
            col += static_cast<int>(item.size()) + 2;
        }
        std::printf("\n");
    }
    std::printf("\nsettings (change any with --set name=value):\n");
    for (const auto& info : setting_table()) {
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g %s%s", info.min, info.max, info.unit,
                      info.allows_off ? ", off" : "");
        std::printf("  %-10s %-18s default %-10s %s\n", info.name, range,
                    format_value(info, Settings{}.*(info.field)).c_str(), info.help);
    }
    return 0;
}

// The family and the environment policy as a reader of the table says them.
std::string arithmetic_text(const std::string& family) {
    if (family == "Sse2Family") return "SSE2";
    if (family == "MixedFamily") return "x87 and SSE";
    if (family == "X87Family") return "x87";
    return family;
}

std::string denormals_text(const std::string& environment) {
    if (environment == "LeaveEnvironment") return "left as the caller set";
    if (environment == "FlushToZero") return "flushed to zero";
    if (environment == "FlushToZeroProbedDaz" || environment == "FlushAndZeroDenormals") return "flushed, read as zero";
    return environment;
}

int cmd_libraries(const Options&) {
    const CpuFeatures cpu = detect_cpu();
    const LibraryChoice choice = choose_library(cpu);
    std::printf("this processor: %s, family %d, SSE %s, SSE2 %s, %u logical processors\n", cpu.vendor.c_str(),
                cpu.family, cpu.sse ? "yes" : "no", cpu.sse2 ? "yes" : "no", cpu.logical_processors);
    std::printf("auto picks:     %s\n                because: %s\n", choice.name().c_str(), choice.reason.c_str());
    std::printf("libraries in %s (%s); * marks the one auto picks:\n\n", library_dir().c_str(),
                library_dir_origin().c_str());
    std::printf("   %-26s %-12s %-22s %-16s %s\n", "library", "arithmetic", "denormals", "denormal offset",
                "loads here");
    int missing = 0;
    for (const auto& row : library_table()) {
        const std::string name = "gen" + std::to_string(row.generation) + "/" + row.processor_class;
        std::string status;
        try {
            Library lib(library_path(row.generation, row.processor_class));
            status = "yes";
        } catch (const LoadError& e) {
            status = std::string("no: ") + e.what();
            ++missing;
        }
        std::printf("%s %-26s %-12s %-22s %-16s %s\n", name == choice.name() ? " *" : "  ", name.c_str(),
                    arithmetic_text(row.family).c_str(), denormals_text(row.environment).c_str(),
                    row.offset ? "added" : "none", status.c_str());
    }
    if (missing)
        std::printf("\n%d of %zu cannot be loaded; build them with ./run build or point --library-dir at them\n",
                    missing, library_table().size());
    return 0;
}

void clean_up_and_die(int sig) {
    clean_up_now();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signal_handlers() {
    struct sigaction a {};
    a.sa_handler = clean_up_and_die;
    sigemptyset(&a.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &a, nullptr);
    // Beyond the file-size limit a write then fails with EFBIG, which the
    // render reports and cleans up after, instead of the process dying.
    signal(SIGXFSZ, SIG_IGN);
}

int run(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    if (name == "--version" || name == "version") {
        std::printf("airmix %s\n", AIRMIX_VERSION);
        return 0;
    }
    if (name == "help" || name == "--help" || name == "-h") {
        if (argc > 2) {
            const Command* c = find_command(argv[2]);
            if (!c)
                throw UsageError("no command '" + std::string(argv[2]) + "'" + did_you_mean(argv[2], command_names()));
            print_command_help(*c);
        } else {
            std::fputs(usage().c_str(), stdout);
        }
        return 0;
    }
    if (name.empty()) {
        std::fprintf(stderr, "airmix: no command given\n%s", usage().c_str());
        return k_exit_usage;
    }
    const Command* c = find_command(name);
    if (!c) throw UsageError("unknown command '" + name + "'" + did_you_mean(name, command_names()));
    const Options o = parse(argc, argv, *c);
    if (o.help) {
        print_command_help(*c);
        return 0;
    }
    return c->run(o);
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "airmix: %s (airmix help for usage)\n", e.what());
        return k_exit_usage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "airmix: %s\n", e.what());
        return k_exit_failure;
    }
}
