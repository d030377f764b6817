// Speed of every library of this platform on a realistic coefficient block.
//
//   air_bench [benchmark flags] [--table=FILE]
//       times each library at 64 and 4096 frames per call and writes one
//       line per library and block size to FILE: platform, generation,
//       class, family, frames, median ns per frame.
//   air_bench --count-instructions
//       for callgrind (--collect-atstart=no --toggle-collect=GuitarAirMixerProc):
//       makes a fixed number of calls of each library and block size and
//       dumps the counts of each set under the name
//       "ir <generation> <class> <block frames> <frames processed>".
//
// The libraries are loaded with dlopen from the gen<N> folders beside this
// executable, as a host would load them.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "library.h"

namespace {

struct BenchLibrary {
    int generation;
    const char* processor_class;
    const char* family;
};

const BenchLibrary k_libraries[] = {
#define AIR_LIBRARY(gen, cls, family, environment, offset, exports) {gen, #cls, #family},
#include "library_table.inc"
#undef AIR_LIBRARY
};

constexpr int k_block_sizes[] = {64, 4096};

// One instance of the network with signal already in its rings and state,
// and a block of noise to feed it; every call continues the same instance.
struct Workload {
    air::test::Library library;
    model::Instance instance = air::test::prefilled_instance(7);
    air::test::Stereo input;
    air::test::Stereo output;

    Workload(const BenchLibrary& row, int frames)
        : library(air::test::library_path(row.generation, row.processor_class)),
          input(air::test::noise_stereo(static_cast<std::size_t>(frames), 11)),
          output(static_cast<std::size_t>(frames)) {}

    void call() { air::test::call(library.proc(), instance, input, output); }
};

std::string library_name(const BenchLibrary& row) {
    return "gen" + std::to_string(row.generation) + "_" + row.processor_class;
}

void time_library(benchmark::State& state, const BenchLibrary* row) {
    const int frames = static_cast<int>(state.range(0));
    Workload work(*row, frames);
    work.call();  // rings and caches warm
    for (auto _ : state) {
        work.call();
        benchmark::DoNotOptimize(work.output.l.data());
        benchmark::ClobberMemory();
    }
    // Seconds per frame; the console shows it scaled, the table in ns.
    state.counters["per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Keeps the console output and collects the medians for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Row {
        std::string name;
        double ns_per_frame;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) failed_ = true;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                rows_.push_back(
                    {run.run_name.function_name + "/" + run.run_name.args, run.counters.at("per_frame").value * 1e9});
        }
    }
    const std::vector<Row>& rows() const { return rows_; }
    bool failed() const { return failed_; }

private:
    std::vector<Row> rows_;
    bool failed_ = false;
};

// Writes the libraries and block sizes that ran (all, unless a filter was
// given); fails when none did.
int write_table(const TableReporter& reporter, const std::string& path) {
    std::ofstream out(path);
    int written = 0;
    for (const BenchLibrary& row : k_libraries)
        for (int frames : k_block_sizes) {
            const std::string key = library_name(row) + "/" + std::to_string(frames);
            for (const auto& r : reporter.rows())
                if (r.name == key) {
                    out << AIR_PLATFORM_NAME << '\t' << row.generation << '\t' << row.processor_class << '\t'
                        << row.family << '\t' << frames << '\t' << r.ns_per_frame << '\n';
                    ++written;
                }
        }
    if (written == 0) std::fprintf(stderr, "no median times (run with --benchmark_repetitions)\n");
    return out && written > 0 ? 0 : 1;
}

// The counts cover the calls only: callgrind collects inside
// GuitarAirMixerProc, and the warm-up call is zeroed away.
int count_instructions() {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "--count-instructions is meant to run under valgrind --tool=callgrind\n");
        return 1;
    }
    constexpr int k_frames_per_set = 16384;
    for (const BenchLibrary& row : k_libraries)
        for (int frames : k_block_sizes) {
            Workload work(row, frames);
            work.call();
            CALLGRIND_ZERO_STATS;
            const int calls = k_frames_per_set / frames;
            for (int i = 0; i < calls; ++i) work.call();
            const std::string name = "ir " + std::to_string(row.generation) + " " + row.processor_class + " " +
                                     std::to_string(frames) + " " + std::to_string(calls * frames);
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string table_path;
    for (auto it = args.begin() + 1; it != args.end();) {
        if (std::strcmp(*it, "--count-instructions") == 0) return count_instructions();
        if (std::strncmp(*it, "--table=", 8) == 0) {
            table_path = *it + 8;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    for (const BenchLibrary& row : k_libraries)
        for (int frames : k_block_sizes)
            benchmark::RegisterBenchmark(library_name(row).c_str(), time_library, &row)->Arg(frames);

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed()) return 1;
    return table_path.empty() ? 0 : write_table(reporter, table_path);
}
