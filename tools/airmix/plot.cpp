/*
 * Draws an impulse response as a four-panel PNG by writing data files and a script into a
 * temporary folder and running gnuplot on them. The curves come from the analysis code; here they
 * are thinned, put on common scales and given decay lines. gnuplot writes to the pending file's
 * temporary path, which is committed once gnuplot has exited with status zero. The temporary paths
 * and the child process are registered for cleanup while in use, so the order of registering,
 * blocking signals, waiting and withdrawing matters.
 */
#include "plot.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "airhost/cleanup.h"
#include "airhost/output_file.h"

extern char** environ;

namespace airmix {
namespace {

// The temporary folder of one plot. It and every file named through it
// are registered for removal, so that a signal removes them too.
class TempDir {
public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so it gets a
        // writable, null-terminated copy of the pattern.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/airmix-plot-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
        path_ = name.data();
        slots_.push_back(air::host::register_path(path_.c_str(), true));
    }
    // The files go first because rmdir removes only an empty folder. The slots are withdrawn last,
    // so a signal that arrives halfway still finds the paths registered. A file that was named but
    // never created just makes unlink fail, which is ignored.
    ~TempDir() {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
        for (int s : slots_) air::host::withdraw(s);
    }
    // A copy would delete the folder while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Names and registers a file without creating it, so the path is already registered when the
    // caller or gnuplot opens it.
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        slots_.push_back(air::host::register_path(files_.back().c_str()));
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<int> slots_;
};

// Makes a double-quoted gnuplot string, putting a backslash before each quote and backslash: a"b
// becomes "a\"b".
std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

namespace {

// A straight decay line through the level curve: starts at `from_s`, falls
// 60 dB per `decay_s`.
struct DecayLine {
    double from_s, level_db, decay_s;
    // With a level of -20 dB at 0.1 s and a decay of 2 s, the line stands at -20 - 60 * 1 / 2 =
    // -50 dB at 1.1 s.
    double at(double t) const { return level_db - 60.0 * (t - from_s) / decay_s; }
};

// Silence maps to -300 instead of minus infinity, so that sums and comparisons stay finite.
double level_db(double rms) { return rms > 0 ? 20 * std::log10(rms) : -300.0; }

// Where the measured T30 line sits on the level curve: the start of its
// fitting range (the decay curve's -5 dB point), and the level there from a
// fit of the level curve over the range with the T30 slope fixed. Without
// a T30, the level at the -5 dB point itself.
DecayLine anchor(const air::host::StereoResponse& ir, double rate, const air::host::DensityCurve& curve,
                 const air::host::ResponseMeasures& m) {
    const auto edc = air::host::energy_decay_db(ir);
    const double from = air::host::frames_until_below(edc, -5) / rate;
    const double to = air::host::frames_until_below(edc, -35) / rate;
    // Both fallbacks are placeholders: -300 survives if no window contributes a level, and the 1.0
    // s decay only fills the field when there is no T30.
    DecayLine line{from, -300.0, m.t30.measured() ? m.t30.value : 1.0};
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < curve.centre_s.size(); ++i) {
        const double t = curve.centre_s[i];
        // The range is stretched to at least one analysis window, so a very fast decay can still
        // catch a window centre. Windows without energy are skipped, as their -300 would drag the
        // mean down.
        if (t < from || t > std::max(to, from + air::host::k_window_s) || !(curve.rms[i] > 0)) continue;
        // Each window votes for the level at the start of the line by taking off the drop expected
        // since then. With a T30 of 2 s, a window 0.5 s in at -35 dB has dropped 15 dB and votes
        // for -20. The mean of the votes is the least-squares fit for a fixed slope.
        sum += level_db(curve.rms[i]) - (m.t30.measured() ? line.at(t) - line.level_db : 0.0);
        ++n;
        // Without a slope to correct for, only the first usable window counts.
        if (!m.t30.measured()) break;
    }
    if (n) line.level_db = sum / n;
    return line;
}

}  // namespace

void plot_impulse_response(const std::string& png, const air::host::StereoResponse& ir, double rate,
                           const air::host::ResponseMeasures& m, const PlotInfo& info) {
    using namespace air::host;
    // Lives until the function ends, past the wait for gnuplot, which reads its files from here;
    // an exception removes the folder too.
    TempDir tmp;
    // Channels of unequal length are cut to the shorter, so one index serves both.
    const std::size_t n = std::min(ir.left.size(), ir.right.size());
    const double length_ms = 1000.0 * double(n) / rate;
    const auto density = echo_density(ir, rate);
    const auto left = magnitude_response(ir.left, rate);
    const auto right = magnitude_response(ir.right, rate);
    // A silent response is divided by 1 rather than by 0.
    const double peak = m.peak > 0 ? m.peak : 1.0;
    // One reference for both channels puts the loudest point at 0 dB and keeps the level
    // difference between left and right visible.
    double top = -300;
    for (double v : left.db) top = std::max(top, v);
    for (double v : right.db) top = std::max(top, v);
    double loudest = -300;
    for (double r : density.rms) loudest = std::max(loudest, level_db(r));
    // Rounds up to the next 10 dB and adds 5 dB of headroom: a loudest window at -12.3 gives -10 +
    // 5 = -5, and the axis then runs from -105 to -5.
    const double level_top = std::ceil(loudest / 10) * 10 + 5;

    const std::string wave = tmp.file("wave.dat"), level = tmp.file("level.dat"), lines = tmp.file("lines.dat"),
                      spectrum = tmp.file("spectrum.dat");
    {
        // Each channel's lowest and highest sample per bucket, about 3000
        // buckets over the response, drawn as a band.
        std::ofstream f(wave);
        // 96000 frames give buckets of 32; a response shorter than 3000 frames keeps a bucket of
        // one, since a step of 0 would never advance.
        const std::size_t bucket = std::max<std::size_t>(1, n / 3000);
        for (std::size_t at = 0; at < n; at += bucket) {
            float lo[2] = {ir.left[at], ir.right[at]}, hi[2] = {lo[0], lo[1]};
            for (std::size_t i = at; i < std::min(n, at + bucket); ++i) {
                lo[0] = std::min(lo[0], ir.left[i]);
                hi[0] = std::max(hi[0], ir.left[i]);
                lo[1] = std::min(lo[1], ir.right[i]);
                hi[1] = std::max(hi[1], ir.right[i]);
            }
            // The columns are time in ms, left low and high, then right low and high, all relative
            // to the peak; the plot command picks them by number.
            f << 1000.0 * double(at) / rate << ' ' << lo[0] / peak << ' ' << hi[0] / peak << ' ' << lo[1] / peak << ' '
              << hi[1] / peak << '\n';
        }
    }
    {
        // The density only where the level is within 80 dB of the loudest
        // window: below that it counts the rounding of a tail already gone.
        std::ofstream f(level);
        for (std::size_t i = 0; i < density.centre_s.size(); ++i) {
            const double db = level_db(density.rms[i]);
            f << 1000.0 * density.centre_s[i] << ' ' << std::max(db, -400.0) << ' ';
            // The question mark is declared as missing data in the script, so the density is not
            // drawn there while the level in column 2 still is.
            if (db > loudest - 80)
                f << density.density[i] << '\n';
            else
                f << "?\n";
        }
    }
    // Two points per line: the measured T30 (index 0) and the claimed decay (index 1).
    const DecayLine measured = anchor(ir, rate, density, m);
    // The claimed line starts from the measured anchor, so it needs a real level there; the test
    // against -299 turns away the -300 placeholder.
    const bool has_claim = info.claimed_decay_s > 0 && measured.level_db > -299;
    {
        std::ofstream f(lines);
        const double end_s = double(n) / rate;
        // Two blank lines after the measured points begin a new gnuplot data block, which lets
        // index 0 and index 1 select the two lines.
        if (m.t30.measured())
            f << 1000.0 * measured.from_s << ' ' << measured.level_db << '\n'
              << 1000.0 * end_s << ' ' << measured.at(end_s) << "\n\n\n";
        else
            f << "\n\n\n";
        if (has_claim) {
            // Both lines leave from the same point, so the gap between them shows only the
            // difference in decay time.
            const DecayLine claimed{measured.from_s, measured.level_db, info.claimed_decay_s};
            f << 1000.0 * claimed.from_s << ' ' << claimed.level_db << '\n'
              << 1000.0 * end_s << ' ' << claimed.at(end_s) << '\n';
        }
    }
    {
        std::ofstream f(spectrum);
        for (std::size_t i = 0; i < left.hz.size(); ++i)
            f << left.hz[i] << ' ' << left.db[i] - top << ' ' << right.db[i] - top << '\n';
    }
    const auto fig = [](const Figure& v, const char* fmt) {
        char buf[64];
        if (!v.measured()) return std::string("not measurable");
        std::snprintf(buf, sizeof buf, fmt, v.value);
        return std::string(buf);
    };
    const std::string measured_title = "measured decay: T30 " + fig(m.t30, "%.2f s") + " (250 Hz " +
                                       fig(m.band_t30.front(), "%.2f s") + ", 8 kHz " +
                                       fig(m.band_t30.back(), "%.2f s") + ")";
    char claimed_title[96];
    std::snprintf(claimed_title, sizeof claimed_title, "claimed decay: %.2f s", info.claimed_decay_s);
    const std::string density_title = "echo density, 20 ms windows (" + fig(m.density_early, "%.2f") +
                                      " at 100-140 ms; crest " + fig(m.crest, "%.1f") + ", periodicity " +
                                      fig(m.periodicity.peak, "%+.2f") + ")";

    // Replacing a PNG follows the render's rules: through a link, keeping
    // the old file's mode.
    air::host::PendingFile partial_file(png);
    // gnuplot is pointed at the temporary path, so a failed run does not write over an existing
    // PNG.
    const std::string& partial = partial_file.temporary_path();
    const std::string script = tmp.file("plot.gp");
    {
        std::ofstream g(script);
        // Settings carry over from panel to panel. The fixed left and right margins line up the
        // time axes, the x range in ms holds until panel 4 replaces it with frequency, and the
        // tick labels stay blank until panel 3 sets their format. The closing set output makes
        // gnuplot finish and close the image.
        g << "set terminal pngcairo size 1200,1200 enhanced font 'DejaVu Sans,11' noenhanced\n"
          << "set output " << quote(partial) << "\n"
          << "set multiplot title " << quote(info.title) << " font ',14'\n"
          << "set datafile missing '?'\n"
          << "set grid lc rgb '#dddddd'\nset border lc rgb '#555555'\nset key top right opaque\n"
          << "set lmargin at screen 0.08\nset rmargin at screen 0.97\n"
          << "set xrange [0:" << length_ms
          << "]\nset format x ''\n"
          // Panel 1: waveforms, as bands of each bucket's extremes.
          << "set tmargin at screen 0.94\nset bmargin at screen 0.80\n"
          << "set yrange [-1.05:1.05]\nset ytics 0.5\nset ylabel 'waveform'\n"
          << "plot " << quote(wave)
          << " using 1:2:3 with filledcurves fs transparent solid 0.6 noborder lc rgb '#1f5fa8' title 'left "
             "(normalised)', "
          << quote(wave)
          << " using 1:4:5 with filledcurves fs transparent solid 0.5 noborder lc rgb '#c0392b' title 'right'\n"
          // Panel 2: level and decay lines.
          << "set tmargin at screen 0.78\nset bmargin at screen 0.52\n"
          << "set yrange [" << level_top - 100 << ":" << level_top << "]\nset ytics 10\n"
          << "set ylabel 'level (dBFS)'\n"
          << "plot " << quote(level)
          << " using 1:2 with lines lw 1.5 lc rgb '#2d7d46' title 'level, 20 ms RMS (mean of the two channels)', "
          << quote(lines) << " index 0 using 1:2 with lines lw 2.5 lc rgb '#000000' title " << quote(measured_title);
        // This continues the plot command begun above, hence the leading comma; the newline that
        // follows ends the command with or without the claim.
        if (has_claim)
            g << ", " << quote(lines) << " index 1 using 1:2 with lines lw 2 dt 2 lc rgb '#d35400' title "
              << quote(claimed_title);
        g << "\n"
          // Panel 3: echo density.
          << "set tmargin at screen 0.50\nset bmargin at screen 0.33\n"
          << "set yrange [0:1.3]\nset ytics 0.25\nset ylabel 'echo density'\n"
          << "set format x '%g'\nset xlabel 'time (ms)' offset 0,0.5\n"
          << "set arrow from 0,1 to " << length_ms << ",1 nohead dt 2 lc rgb '#888888'\n"
          << "set label 'Gaussian noise = 1' at graph 0.01, first 1.06 tc rgb '#666666'\n"
          << "plot " << quote(level) << " using 1:3 with lines lw 1.5 lc rgb '#8e44ad' title " << quote(density_title)
          << "\n"
          << "unset arrow\nunset label\n"
          // Panel 4: magnitude response.
          << "set tmargin at screen 0.26\nset bmargin at screen 0.05\n"
          << "set logscale x\nset xrange [20:" << 0.49 * rate << "]\nset yrange [-50:5]\nset ytics 10\n"
          << "set xtics ('20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, '5k' 5000, "
             "'10k' 10000, '20k' 20000, '50k' 50000)\n"
          << "set xlabel 'frequency (Hz)'\nset ylabel 'magnitude (dB)'\nset key bottom left opaque\n"
          << "plot " << quote(spectrum)
          << " using 1:2 with lines lw 2 lc rgb '#1f5fa8' title 'left (1/6-octave smoothed)', " << quote(spectrum)
          << " using 1:3 with lines lw 2 lc rgb '#c0392b' title 'right'\n"
          << "unset multiplot\nset output\n";
    }

    const std::string log = tmp.file("gnuplot.log");
    posix_spawn_file_actions_t actions;
    // Both of gnuplot's output streams go to the log, whose first line becomes the reason if it
    // fails. The actions run in the order added, so the log is emptied once and then opened again
    // for appending.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string prog = "gnuplot";
    char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
    // The stopping signals stay blocked from the spawn until the child is
    // registered, so none can leave gnuplot running unregistered; the child
    // starts with the caller's own mask.
    sigset_t stopping, before;
    sigemptyset(&stopping);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, sig);
    pthread_sigmask(SIG_BLOCK, &stopping, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    // Without this flag the mask set above is ignored and gnuplot would inherit the blocked
    // signals, leaving it deaf to SIGTERM.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno, so the message below
    // is built from its result.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    const int child = spawned == 0 ? air::host::register_child(pid) : -1;
    // Restored before the throw, so a failed spawn does not leave the signals blocked. A signal
    // held back until now is delivered here, with the child already registered.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (spawned != 0)
        throw std::runtime_error("cannot run gnuplot (" + std::string(std::strerror(spawned)) +
                                 "): install it with apt-get install gnuplot-nox");
    int status = 0;
    // A wait interrupted by a signal handler is simply taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once waited for, the pid may be given to another process, so it must not stay registered.
    air::host::withdraw(child);
    // Death by a signal counts as a failure, as does a non-zero exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream f(log);
        std::string first;
        std::getline(f, first);
        throw std::runtime_error("gnuplot failed to draw " + png + (first.empty() ? "" : ": " + first));
    }
    partial_file.commit();
}

}  // namespace airmix
