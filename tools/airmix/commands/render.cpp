// airmix render: one file to OUT, or several into a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "batch.h"
#include "commands/commands.h"
#include "console.h"
#include "library_choice.h"

namespace airmix {
namespace {

using namespace air::host;

// The stream type when --type is not given: AU holds float samples and
// leaves its length open, so every reader takes it from a pipe.
constexpr const char* k_default_stream_type = "au";

// Fills what all files of a run share. The input, the output and the progress callback are left to
// the caller, and proc comes from lib, which run_render keeps in scope until the rendering
// returns.
RenderOptions render_options_of(const Options& o, const Library& lib) {
    RenderOptions r;
    r.settings = settings_of(o);
    r.block = o.block;
    r.format = o.format;
    r.stream_type = o.type.empty() ? k_default_stream_type : o.type;
    r.gain_db = o.gain_db;
    r.normalize = o.normalize;
    r.proc = lib.proc();
    return r;
}

// What the options alone make impossible is a command-line mistake.
void check(const RenderOptions& r) {
    // Only a RenderError from this early check becomes a usage mistake; one thrown later by
    // render_file keeps its type.
    try {
        check_render_options(r);
    } catch (const RenderError& e) {
        throw UsageError(e.what());
    }
}

// Relies on run_render having made sure that there are exactly two positional words. r is taken by
// value because the names and the callback are filled in here.
int render_one(const Options& o, const Chosen& lib, RenderOptions r) {
    r.input = o.positional[0];
    r.output = o.positional[1];
    check(r);
    Progress progress("rendering", o.quiet || r.output == k_standard_stream);
    r.progress = progress.callback();
    const RenderReport rep = render_file(r);
    // Ends the progress line before anything else is printed. If render_file throws, the
    // destructor does it instead.
    progress.finish();
    // Comes before the quiet return, because warnings are shown even with --quiet.
    warn_about(r.output == k_standard_stream ? "standard output" : r.output, rep);
    if (o.quiet) return 0;
    // The report goes where the audio does not.
    FILE* to = r.output == k_standard_stream ? stderr : stdout;
    // Seconds of audio written, tail included; the speed below divides them by the time taken, so
    // 60 s rendered in 0.5 s is 120x.
    const double seconds = (rep.input_frames + rep.tail_frames) / rep.rate;
    std::fprintf(to, "airmix: %s -> %s\n", r.input.c_str(), r.output.c_str());
    std::fprintf(to, "  library:   %s (%s)\n", lib.name.c_str(), lib.why.c_str());
    std::fprintf(to, "  preset:    %s%s\n", o.preset.c_str(), o.sets.empty() ? "" : " with --set changes");
    // The temporary string made for the stream type lives until the whole fprintf call ends, so
    // its c_str() stays valid there.
    std::fprintf(to, "  audio:     %s, %.0f Hz, %.2f s in + %.2f s tail, written as %s%s\n",
                 rep.input_channels == 1 ? "mono" : "stereo", rep.rate, rep.input_frames / rep.rate,
                 rep.tail_frames / rep.rate, format_name(rep.written),
                 r.output == k_standard_stream ? (std::string(" ") + r.stream_type).c_str() : "");
    std::fprintf(to, "  peak:      %s", db_text(rep.peak).c_str());
    if (rep.gain_db != 0) std::fprintf(to, " after %+.1f dB gain", rep.gain_db);
    // A render too short to be timed reports 0x rather than dividing by zero.
    std::fprintf(to, "\n  speed:     %.0fx real time\n", rep.seconds > 0 ? seconds / rep.seconds : 0.0);
    print_notes(to, rep.notes);
    return 0;
}

// The output folder, made with every folder above it that is missing (as
// mkdir -p makes them); checked and reported once for the whole run.
// Throws std::runtime_error.
void prepare_folder(const std::string& dir, bool quiet) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        std::error_code error;
        // Only a missing path leads to creating folders. Any other stat failure, such as a denied
        // parent folder, is reported with its own errno.
        if (errno != ENOENT) error.assign(errno, std::generic_category());
        if (!error) std::filesystem::create_directories(dir, error);
        if (error) throw std::runtime_error("cannot make the output folder " + dir + ": " + error.message());
        if (!quiet) std::printf("airmix: made the output folder %s\n", dir.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error("the output folder " + dir + " exists and is not a folder");
    // Creating a file in a folder takes both write and search permission, hence the two bits.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("cannot write into the output folder " + dir + ": " + std::strerror(errno));
}

// Works in three steps: list and check every job, prepare the folder, then render. A file that
// fails is reported and counted, and the others still get their lines.
int render_many(const Options& o, const RenderOptions& common) {
    const auto inputs = expand_inputs(o.positional);
    const auto jobs = jobs_into_folder(inputs, o.out_dir);
    for (const auto& job : jobs) {
        // This copy serves the check alone; render_all gets common and the job list. Checking all
        // jobs first means a usage mistake is found before the folder is made.
        RenderOptions r = common;
        r.input = job.input;
        r.output = job.output;
        check(r);
    }
    prepare_folder(o.out_dir, o.quiet);
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is used.
    const int workers = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Progress progress("rendering " + std::to_string(jobs.size()) + " files", o.quiet);
    const auto results = render_all(jobs, common, workers, progress.callback());
    progress.finish();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // results run parallel to jobs: entry i is the outcome of jobs[i], and that pairing names
        // the file in each message.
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
    // Any failure makes the run exit with 1, and this summary goes to stderr even with --quiet: 3
    // failures of 10 read as "the other 7 were written".
    if (failed) {
        std::fprintf(stderr, "airmix: %zu of %zu files failed; the other %zu were written to %s\n", failed, jobs.size(),
                     jobs.size() - failed, o.out_dir.c_str());
        return k_exit_failure;
    }
    if (!o.quiet) std::printf("airmix: rendered %zu files to %s\n", jobs.size(), o.out_dir.c_str());
    return 0;
}

}  // namespace

// Combinations of flags that do not fit are refused before the library is opened. An empty out_dir
// selects the form with one IN and one OUT.
int run_render(const Options& o) {
    if (o.out_dir.empty()) {
        if (o.positional.size() != 2) throw UsageError("render wants IN and OUT, or several inputs with --out-dir DIR");
        // 0 is also the default, so --jobs 0 cannot be told from no flag and passes.
        if (o.jobs) throw UsageError("--jobs applies with --out-dir");
        if (!o.type.empty() && o.positional[1] != k_standard_stream)
            throw UsageError("--type applies when OUT is - (standard output); the type of " + o.positional[1] +
                             " comes from its extension");
    } else {
        if (o.positional.empty()) throw UsageError("render --out-dir wants at least one input file or folder");
        if (!o.type.empty())
            throw UsageError("--type applies when OUT is - (standard output); files in --out-dir keep their type");
    }
    Chosen lib = open_library(o.library);
    const RenderOptions common = render_options_of(o, lib.library);
    return o.out_dir.empty() ? render_one(o, lib, common) : render_many(o, common);
}

}  // namespace airmix
