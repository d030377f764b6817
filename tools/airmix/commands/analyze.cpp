// airmix analyze: the measures of impulse responses in files.
#include <cstdio>

#include "commands/commands.h"
#include "report.h"

namespace airmix {
namespace {

using namespace air::host;

constexpr double k_analyze_max_s = 60;  // seconds of a file that analyze reads

std::string file_stem(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int run_analyze(const Options& o) {
    if (o.positional.empty()) throw UsageError("analyze wants one or more audio files");
    std::vector<Column> columns;
    for (const auto& f : o.positional) {
        double rate = 0;
        const auto ir = read_response(f, rate, k_analyze_max_s);
        columns.push_back({file_stem(f), measure_response(ir, rate)});
        if (!o.table) {
            std::printf("airmix analyze: %s, %.0f Hz, impulse at its first frame\n", f.c_str(), rate);
            print_measures(columns.back().measures, nullptr);
        }
    }
    if (o.table) std::fputs(measures_table(columns).c_str(), stdout);
    return 0;
}

}  // namespace airmix
