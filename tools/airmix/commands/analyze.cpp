// airmix analyze: the level of audio files, and the measures of those that
// are impulse responses.
#include <cstdio>
#include <filesystem>

#include "airhost/level.h"
#include "commands/commands.h"
#include "report.h"

namespace airmix {
namespace {

using namespace air::host;

// print_level spells this limit out in its text as "the first 60 s", so the two must change
// together.
constexpr double k_analyze_max_s = 60;  // seconds of a file that analyze reads

std::string file_stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

void print_level(const LevelMeasures& level, bool longer) {
    std::printf("  level:         peak %.1f dBFS, RMS %.1f dBFS, loudness %s%s\n", level.peak_dbfs, level.rms_dbfs,
                figure_text(level.loudness_lufs, "%.1f LUFS").c_str(), longer ? " (of the first 60 s)" : "");
}

}  // namespace

int run_analyze(const Options& o) {
    if (o.positional.empty()) throw UsageError("analyze wants one or more audio files");
    std::vector<Column> columns;
    for (const auto& f : o.positional) {
        double rate = 0;
        int channels = 0;
        bool longer = false;
        const auto ir = read_response(f, rate, k_analyze_max_s, &channels, &longer);
        const std::string doubt = impulse_response_doubt(ir, rate);
        if (o.table) {
            // A file that is no impulse response keeps its column, with its
            // peak only: no decay or density is measured of it.
            Column column{file_stem(f), {}, doubt.empty()};
            if (column.response)
                column.measures = measure_response(ir, rate);
            else
                column.measures.peak = peak_level(ir);
            columns.push_back(column);
            if (!doubt.empty())
                std::fprintf(stderr, "airmix: note: %s does not look like an impulse response: %s\n", f.c_str(),
                             doubt.c_str());
            continue;
        }
        const LevelMeasures level = measure_level(ir, rate, channels);
        if (!doubt.empty()) {
            std::printf("airmix analyze: %s, %.0f Hz, %s, %.2f s\n", f.c_str(), rate, channels == 1 ? "mono" : "stereo",
                        double(ir.left.size()) / rate);
            print_level(level, longer);
            std::printf(
                "  note:          it does not look like an impulse response (%s), so its decay is not measured\n",
                doubt.c_str());
            continue;
        }
        std::printf("airmix analyze: %s, %.0f Hz, impulse at its first frame\n", f.c_str(), rate);
        print_level(level, longer);
        print_measures(measure_response(ir, rate), nullptr);
    }
    if (o.table) std::fputs(measures_table(columns).c_str(), stdout);
    return 0;
}

}  // namespace airmix
