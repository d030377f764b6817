// airmix: renders audio through one of the GuitarAirMixer libraries.
//
//   airmix demo [OUT]                        the guitar phrase, dry and with the default preset
//   airmix render IN OUT [options]           one file through the ambience
//   airmix ir [options] [--plot FILE.png]    a preset's impulse response, measured
//   airmix analyze [--table] FILE...         the same measures of responses in files
//   airmix presets                           the presets and the settings' ranges
//   airmix libraries                         which libraries exist, which is chosen here and why
//
// Every error is one line on stderr and a non-zero exit code.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/choice.h"
#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/library_table.h"
#include "airhost/loader.h"
#include "airhost/render.h"
#include "airhost/settings.h"
#include "phrase.h"
#include "plot.h"
#include "report.h"

namespace {

using namespace air::host;

constexpr int k_exit_usage = 2;
constexpr int k_exit_failure = 1;
constexpr double k_analyze_max_s = 60;  // seconds of a file that analyze reads

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* k_usage =
    "usage:\n"
    "  airmix demo [OUT.wav] [--library L]\n"
    "      synthesise a clean-guitar phrase, render it with the default preset;\n"
    "      writes OUT (default airmix-demo.wav) and the dry phrase beside it (-dry.wav)\n"
    "  airmix render IN OUT [--preset P] [--set name=value ...] [--library L]\n"
    "                [--block N] [--format float|pcm24]\n"
    "      render IN (mono or stereo) to OUT (.wav, .aiff or .flac), ambience tail included\n"
    "  airmix ir [--preset P] [--set name=value ...] [--rate HZ] [--library L]\n"
    "            [--plot FILE.png] [--wav FILE.wav]\n"
    "      the wet impulse response of a preset: figures, and a plot or a file\n"
    "  airmix analyze [--table] FILE...\n"
    "      the same measures of impulse responses in files (impulse at the first frame);\n"
    "      --table prints one Markdown table with a column per file\n"
    "  airmix presets       the presets and every setting with its range\n"
    "  airmix libraries     the libraries, and which one 'auto' picks here and why\n"
    "library L: auto (default), gen<N>/<CLASS> such as gen3/GENERIC_MULTI_CORE, or a path to a .so\n";

struct Options {
    std::vector<std::string> positional;
    std::string preset = default_preset().name;
    std::vector<std::string> sets;
    std::string library = "auto";
    int block = 4096;
    SampleFormat format = SampleFormat::Float;
    double rate = 48000;
    std::string plot, wav;
};

int parse_int(const std::string& flag, const std::string& v) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 1 || n > (1 << 20))
        throw UsageError(flag + " wants a whole number from 1 to 1048576, got '" + v + "'");
    return static_cast<int>(n);
}

Options parse(int argc, char** argv, int first, const std::vector<std::string>& allowed) {
    Options o;
    const auto allow = [&](const std::string& flag) {
        for (const auto& a : allowed)
            if (a == flag) return;
        throw UsageError("option " + flag + " does not apply to this command");
    };
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string flag = a, value;
            const auto eq = a.find('=');
            bool inline_value = false;
            if (eq != std::string::npos && a.compare(0, 5, "--set") != 0) {
                flag = a.substr(0, eq);
                value = a.substr(eq + 1);
                inline_value = true;
            }
            allow(flag);
            if (!inline_value) {
                if (i + 1 >= argc) throw UsageError(flag + " needs a value");
                value = argv[++i];
            }
            if (flag == "--preset")
                o.preset = value;
            else if (flag == "--set")
                o.sets.push_back(value);
            else if (flag == "--library")
                o.library = value;
            else if (flag == "--block")
                o.block = parse_int(flag, value);
            else if (flag == "--format") {
                if (value == "float")
                    o.format = SampleFormat::Float;
                else if (value == "pcm24")
                    o.format = SampleFormat::Pcm24;
                else
                    throw UsageError("--format is float or pcm24, got '" + value + "'");
            } else if (flag == "--rate") {
                o.rate = parse_int(flag, value);
                if (o.rate < k_min_rate || o.rate > k_max_rate) throw UsageError("--rate must be 8000 to 192000 Hz");
            } else if (flag == "--plot")
                o.plot = value;
            else if (flag == "--wav")
                o.wav = value;
        } else {
            o.positional.push_back(a);
        }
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

Chosen open_library(const std::string& which) {
    if (which == "auto") {
        const auto choice = choose_library(detect_cpu());
        return {Library(library_path(choice.generation, choice.processor_class)), choice.name(), choice.reason};
    }
    const std::string path = resolve_library(which);
    return {Library(path), which, "chosen with --library"};
}

// A progress bar on stderr, only when stderr is a terminal.
class Progress {
public:
    explicit Progress(std::string label) : label_(std::move(label)), enabled_(isatty(2) == 1) {}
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
    std::snprintf(buf, sizeof buf, "%.1f dBFS", 20 * std::log10(linear));
    return buf;
}

void print_notes(const std::vector<std::string>& notes) {
    for (const auto& n : notes) std::printf("  note:      %s\n", n.c_str());
}

int cmd_render(int argc, char** argv) {
    const Options o = parse(argc, argv, 2, {"--preset", "--set", "--library", "--block", "--format"});
    if (o.positional.size() != 2) throw UsageError("render wants IN and OUT");
    RenderOptions r;
    r.input = o.positional[0];
    r.output = o.positional[1];
    r.settings = settings_of(o);
    r.block = o.block;
    r.format = o.format;
    Chosen lib = open_library(o.library);
    r.proc = lib.library.proc();
    Progress progress("rendering");
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    progress.finish();
    const double seconds = (rep.input_frames + rep.tail_frames) / rep.rate;
    std::printf("airmix: %s -> %s\n", r.input.c_str(), r.output.c_str());
    std::printf("  library:   %s (%s)\n", lib.name.c_str(), lib.why.c_str());
    std::printf("  preset:    %s%s\n", o.preset.c_str(), o.sets.empty() ? "" : " with --set changes");
    std::printf("  audio:     %s, %.0f Hz, %.2f s in + %.2f s tail\n", rep.input_channels == 1 ? "mono" : "stereo",
                rep.rate, rep.input_frames / rep.rate, rep.tail_frames / rep.rate);
    std::printf("  peak:      %s%s\n", db_text(rep.peak).c_str(),
                rep.peak > 1.0 && r.format == SampleFormat::Pcm24 ? " (clipped in the 24-bit file)" : "");
    std::printf("  speed:     %.0fx real time\n", rep.seconds > 0 ? seconds / rep.seconds : 0.0);
    print_notes(rep.notes);
    return 0;
}

std::string dry_name(const std::string& out) {
    const auto slash = out.find_last_of('/');
    const auto dot = out.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + "-dry.wav";
    return out.substr(0, dot) + "-dry" + out.substr(dot);
}

int cmd_demo(int argc, char** argv) {
    const Options o = parse(argc, argv, 2, {"--library"});
    if (o.positional.size() > 1) throw UsageError("demo takes at most one output file");
    const std::string out = o.positional.empty() ? "airmix-demo.wav" : o.positional[0];
    const std::string dry = dry_name(out);
    const double rate = 48000;
    Chosen lib = open_library(o.library);

    const auto phrase = airmix::guitar_phrase(rate);
    write_wav(dry, phrase, 1, rate);

    RenderOptions r;
    r.input = dry;
    r.output = out;
    r.settings = default_preset().settings;
    r.proc = lib.library.proc();
    Progress progress("rendering");
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    progress.finish();

    const double audio_s = (rep.input_frames + rep.tail_frames) / rep.rate;
    std::printf("airmix demo: a clean-guitar phrase with the '%s' ambience\n", default_preset().name);
    std::printf("  library:   %s\n             %s\n", lib.name.c_str(), lib.why.c_str());
    std::printf("             %s\n", lib.library.path().c_str());
    std::printf("  preset:    %s - %s\n", default_preset().name, default_preset().description);
    std::printf("  dry:       %s (mono, %.0f Hz, %.2f s)\n", dry.c_str(), rate, rep.input_frames / rate);
    std::printf("  wet:       %s (stereo float, %.2f s: %.2f s phrase + %.2f s ambience tail)\n", out.c_str(), audio_s,
                rep.input_frames / rate, rep.tail_frames / rate);
    std::printf("  peak:      %s\n", db_text(rep.peak).c_str());
    std::printf("  speed:     %.0fx real time (%.1f ms for %.2f s of audio, file reading and writing included)\n",
                rep.seconds > 0 ? audio_s / rep.seconds : 0.0, 1000 * rep.seconds, audio_s);
    print_notes(rep.notes);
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

int cmd_ir(int argc, char** argv) {
    const Options o = parse(argc, argv, 2, {"--preset", "--set", "--library", "--rate", "--plot", "--wav"});
    if (!o.positional.empty()) throw UsageError("ir takes no file names but --plot and --wav");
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
    std::printf("airmix ir: preset %s at %.0f Hz, wet only, library %s\n", o.preset.c_str(), o.rate, lib.name.c_str());
    std::printf("  layout:        reflections %.1f ms to %.1f ms after the note; diffuser loops %.1f ms and %.1f ms\n",
                1000.0 * d.first_tap_frames / o.rate, 1000.0 * d.last_tap_frames / o.rate,
                1000.0 * d.coupled_ap_delay / o.rate, 1000.0 * d.output_ap_delay / o.rate);
    airmix::print_measures(m, &s);
    print_notes(d.notes);
    if (!o.wav.empty()) {
        std::vector<float> inter(ir.left.size() * 2);
        for (std::size_t i = 0; i < ir.left.size(); ++i) {
            inter[2 * i] = ir.left[i];
            inter[2 * i + 1] = ir.right[i];
        }
        write_wav(o.wav, inter, 2, o.rate);
        std::printf("  wrote %s\n", o.wav.c_str());
    }
    if (!o.plot.empty()) {
        airmix::PlotInfo info;
        char title[256];
        std::snprintf(title, sizeof title, "airmix impulse response: preset '%s', %.0f Hz, wet only (%s)",
                      o.preset.c_str(), o.rate, lib.name.c_str());
        info.title = title;
        info.claimed_decay_s = s.decay_s;
        airmix::plot_impulse_response(o.plot, ir, o.rate, m, info);
        std::printf("  wrote %s\n", o.plot.c_str());
    }
    return 0;
}

std::string file_stem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int cmd_analyze(int argc, char** argv) {
    bool table = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--table")
            table = true;
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError("option " + a + " does not apply to analyze");
        else
            files.push_back(a);
    }
    if (files.empty()) throw UsageError("analyze wants one or more audio files");
    std::vector<airmix::Column> columns;
    for (const auto& f : files) {
        double rate = 0;
        const auto ir = read_response(f, rate, k_analyze_max_s);
        columns.push_back({file_stem(f), measure_response(ir, rate)});
        if (!table) {
            std::printf("airmix analyze: %s, %.0f Hz, impulse at its first frame\n", f.c_str(), rate);
            airmix::print_measures(columns.back().measures, nullptr);
        }
    }
    if (table) std::fputs(airmix::measures_table(columns).c_str(), stdout);
    return 0;
}

int cmd_presets() {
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

int cmd_libraries() {
    const CpuFeatures cpu = detect_cpu();
    const LibraryChoice choice = choose_library(cpu);
    std::printf("this processor: %s, family %d, SSE %s, SSE2 %s, %u logical processors\n", cpu.vendor.c_str(),
                cpu.family, cpu.sse ? "yes" : "no", cpu.sse2 ? "yes" : "no", cpu.logical_processors);
    std::printf("auto picks:     %s\n                because: %s\n", choice.name().c_str(), choice.reason.c_str());
    std::printf("libraries in %s:\n", library_dir().c_str());
    int missing = 0;
    for (const auto& row : library_table()) {
        const std::string name = "gen" + std::to_string(row.generation) + "/" + row.processor_class;
        std::string status;
        try {
            Library lib(library_path(row.generation, row.processor_class));
            status = "ok";
        } catch (const LoadError& e) {
            status = e.what();
            ++missing;
        }
        std::printf("  %s %-24s %-12s %-22s %-10s %s\n", name == choice.name() ? "*" : " ", name.c_str(),
                    row.family.c_str(), row.environment.c_str(), row.offset ? "offset" : "no offset", status.c_str());
    }
    if (missing)
        std::printf("%d of %zu cannot be loaded; build them with ./run build\n", missing, library_table().size());
    return 0;
}

void remove_temporary_and_die(int sig) {
    const char* t = current_temporary_file();
    if (t[0]) unlink(t);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGINT, remove_temporary_and_die);
    signal(SIGTERM, remove_temporary_and_die);
    signal(SIGHUP, remove_temporary_and_die);
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "render") return cmd_render(argc, argv);
        if (cmd == "demo") return cmd_demo(argc, argv);
        if (cmd == "ir") return cmd_ir(argc, argv);
        if (cmd == "analyze") return cmd_analyze(argc, argv);
        if (cmd == "presets") return cmd_presets();
        if (cmd == "libraries") return cmd_libraries();
        if (cmd == "help" || cmd == "--help" || cmd == "-h") {
            std::fputs(k_usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "airmix: %s\n%s",
                     cmd.empty() ? "no command given" : ("unknown command '" + cmd + "'").c_str(), k_usage);
        return k_exit_usage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "airmix: %s (airmix help for usage)\n", e.what());
        return k_exit_usage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "airmix: %s\n", e.what());
        return k_exit_failure;
    }
}
