#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace airmix {
namespace {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/airmix-plot-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
        path_ = name;
    }
    ~TempDir() {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

void plot_impulse_response(const std::string& png, const air::host::StereoResponse& ir, double rate,
                           const std::string& title) {
    using namespace air::host;
    TempDir tmp;
    const auto edc = energy_decay_db(ir);
    const double rt = decay_time_s(edc, rate);
    const int below60 = frames_until_below(edc, -60);
    const auto left = magnitude_response(ir.left, rate);
    const auto right = magnitude_response(ir.right, rate);
    double peak = 0;
    for (std::size_t i = 0; i < ir.left.size(); ++i)
        peak = std::max({peak, double(std::fabs(ir.left[i])), double(std::fabs(ir.right[i]))});
    double top = -300;
    for (double v : left.db) top = std::max(top, v);
    for (double v : right.db) top = std::max(top, v);

    const std::string wave = tmp.file("wave.dat"), decay = tmp.file("edc.dat"), spectrum = tmp.file("spectrum.dat");
    {
        std::ofstream f(wave);
        for (std::size_t i = 0; i < ir.left.size(); ++i)
            f << 1000.0 * i / rate << ' ' << ir.left[i] / peak << ' ' << ir.right[i] / peak << '\n';
    }
    {
        std::ofstream f(decay);
        for (std::size_t i = 0; i < edc.size(); i += 4)
            f << 1000.0 * i / rate << ' ' << std::max(edc[i], -120.0) << '\n';
    }
    {
        std::ofstream f(spectrum);
        for (std::size_t i = 0; i < left.hz.size(); ++i)
            f << left.hz[i] << ' ' << left.db[i] - top << ' ' << right.db[i] - top << '\n';
    }
    const double length_ms = 1000.0 * ir.left.size() / rate;
    char rt_text[160];
    std::snprintf(rt_text, sizeof rt_text, "decay (T20) %.2f s, below -60 dB after %.0f ms", rt,
                  1000.0 * below60 / rate);

    const std::string partial = png + ".airmix-part.png";
    const std::string script = tmp.file("plot.gp");
    {
        std::ofstream g(script);
        g << "set terminal pngcairo size 1200,1100 enhanced font 'DejaVu Sans,11' noenhanced\n"
          << "set output " << quote(partial) << "\n"
          << "set multiplot title " << quote(title) << " font ',14'\n"
          << "set grid lc rgb '#dddddd'\nset border lc rgb '#555555'\nset key top right opaque\n"
          << "set lmargin at screen 0.08\nset rmargin at screen 0.97\n"
          << "set xrange [0:" << length_ms << "]\nset yrange [-1.05:1.05]\nset ytics 0.5\n"
          << "set format x ''\n"
          // Panel 1 and 2: waveforms.
          << "set tmargin at screen 0.93\nset bmargin at screen 0.78\n"
          << "set ylabel 'left'\n"
          << "plot " << quote(wave)
          << " using 1:2 with lines lw 1 lc rgb '#1f5fa8' title 'left output (wet, normalised)'\n"
          << "set tmargin at screen 0.77\nset bmargin at screen 0.62\n"
          << "set ylabel 'right'\nset format x '%g'\nset xlabel 'time (ms)' offset 0,0.5\n"
          << "plot " << quote(wave)
          << " using 1:3 with lines lw 1 lc rgb '#c0392b' title 'right output (wet, normalised)'\n"
          // Panel 3: energy decay.
          << "set tmargin at screen 0.56\nset bmargin at screen 0.36\n"
          << "set yrange [-100:3]\nset ytics 20\nset ylabel 'energy left (dB)'\n"
          << "set arrow from 0,-60 to " << length_ms << ",-60 nohead dt 2 lc rgb '#888888'\n"
          << "set label " << quote(rt_text) << " at graph 0.02, graph 0.1\n"
          << "plot " << quote(decay)
          << " using 1:2 with lines lw 2.5 lc rgb '#2d7d46' title 'energy decay curve (both channels)'\n"
          << "unset arrow\nunset label\n"
          // Panel 4: magnitude response.
          << "set tmargin at screen 0.29\nset bmargin at screen 0.06\n"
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
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string prog = "gnuplot";
    char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot run gnuplot (" + std::string(std::strerror(spawned)) +
                                 "): install it with apt-get install gnuplot-nox");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        unlink(partial.c_str());
        std::ifstream f(log);
        std::string first;
        std::getline(f, first);
        throw std::runtime_error("gnuplot failed to draw " + png + (first.empty() ? "" : ": " + first));
    }
    if (std::rename(partial.c_str(), png.c_str()) != 0) {
        const int e = errno;
        unlink(partial.c_str());
        throw std::runtime_error("cannot write " + png + ": " + std::strerror(e));
    }
}

}  // namespace airmix
