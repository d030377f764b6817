// airmix libraries: which libraries exist, which loads here, and which one
// auto picks and why.
#include <cstdio>

#include "airhost/choice.h"
#include "airhost/library_table.h"
#include "airhost/loader.h"
#include "commands/commands.h"

namespace airmix {
namespace {

using namespace air::host;

// The family and the environment policy as a reader of the table says them.
std::string arithmetic_text(const std::string& family) {
    // A family without a phrase here is shown under its own name, so a new one still appears in
    // the table.
    if (family == "Sse2Family") return "SSE2";
    if (family == "MixedFamily") return "x87 and SSE";
    if (family == "X87Family") return "x87";
    return family;
}

std::string denormals_text(const std::string& environment) {
    if (environment == "LeaveEnvironment") return "left as the caller set";
    if (environment == "FlushToZero") return "flushed to zero";
    // Two policies share one phrase, so the table does not tell them apart. The longest phrase
    // here, that of LeaveEnvironment, fills the 22 characters of its column exactly; a longer one
    // would push the columns after it out of line.
    if (environment == "FlushToZeroProbedDaz" || environment == "FlushAndZeroDenormals") return "flushed, read as zero";
    return environment;
}

}  // namespace

// Being unable to load a library is a result to list, not a failure of the command, so it returns
// 0 whatever the table shows.
int run_libraries(const Options&) {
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
        // Spelled the way choice.name() is expected to be, since the mark for the automatic pick
        // depends on the two strings being equal.
        const std::string name = "gen" + std::to_string(row.generation) + "/" + row.processor_class;
        std::string status;
        try {
            // Loading is the test itself. The object goes out of scope at the end of the try
            // block, so no library is held while the next one is tried. Only LoadError becomes a
            // table entry; another exception ends the command.
            Library lib(library_path(row.generation, row.processor_class));
            status = "yes";
        } catch (const LoadError& e) {
            status = std::string("no: ") + e.what();
            ++missing;
        }
        // The mark is two characters wide in both cases and a space follows it, which matches the
        // three spaces that open the heading.
        std::printf("%s %-26s %-12s %-22s %-16s %s\n", name == choice.name() ? " *" : "  ", name.c_str(),
                    arithmetic_text(row.family).c_str(), denormals_text(row.environment).c_str(),
                    row.offset ? "added" : "none", status.c_str());
    }
    if (missing)
        std::printf("\n%d of %zu cannot be loaded; build them with ./run build or point --library-dir at them\n",
                    missing, library_table().size());
    return 0;
}

}  // namespace airmix
