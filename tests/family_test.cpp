// How the libraries relate: identical kernels agree bit for bit, all of them
// agree up to rounding and offset, block splitting and the x87 precision
// control change results only where the precision family says so.
#include <gtest/gtest.h>

#include <cmath>

#include "libraries.h"
#include "numeric/x87_environment.h"

namespace air::test {
namespace {

const LibraryRow& row_of(int generation, const std::string& processor_class) {
    for (const auto& row : all_libraries())
        if (row.generation == generation && row.processor_class == processor_class) return row;
    throw std::runtime_error("no library " + processor_class);
}

struct Result {
    Stereo out;
    model::Instance instance;
};

enum class Signal { Realistic, Cancelling };

model::Instance starting_instance(Signal signal) {
    return signal == Signal::Realistic ? prefilled_instance(31) : cancelling_instance(31);
}

Stereo input(Signal signal, std::size_t frames) {
    return signal == Signal::Realistic ? noise_stereo(frames, 32) : cancelling_stereo(frames, 32);
}

Result run(const LibraryRow& row, std::size_t frames, std::size_t split = 0, Signal signal = Signal::Realistic) {
    Library library(row.path());
    Result r{Stereo(frames), starting_instance(signal)};
    const Stereo in = input(signal, frames);
    if (split == 0) {
        call(library.proc(), r.instance, in, r.out);
    } else {
        call(library.proc(), r.instance, in, r.out, 0, split);
        call(library.proc(), r.instance, in, r.out, split, frames - split);
    }
    return r;
}

bool identical(const Result& a, const Result& b) {
    return bit_difference(a.out.l, b.out.l).empty() && bit_difference(a.out.r, b.out.r).empty() &&
           compare_instances(a.instance, b.instance).empty();
}

// Largest difference between two outputs, relative to the reference's RMS.
double relative_difference(const Stereo& a, const Stereo& reference) {
    double energy = 0, largest = 0;
    for (std::size_t i = 0; i < reference.l.size(); ++i) {
        energy += double(reference.l[i]) * reference.l[i] + double(reference.r[i]) * reference.r[i];
        largest =
            std::max({largest, std::fabs(double(a.l[i]) - reference.l[i]), std::fabs(double(a.r[i]) - reference.r[i])});
    }
    return largest / std::sqrt(energy / (2.0 * reference.l.size()));
}

// Every library agrees bit for bit with the first row built from the same
// parameters (in any generation).
TEST(Families, IdenticalKernelsAgreeBitForBit) {
    const auto& rows = all_libraries();
    int pairs = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t first = 0; first < i; ++first) {
            if (!same_kernel(rows[first], rows[i])) continue;
            ++pairs;
            EXPECT_TRUE(identical(run(rows[first], 3000), run(rows[i], 3000)))
                << rows[first].name() << " " << rows[i].name();
            break;
        }
    }
    EXPECT_GT(pairs, 0) << "no two rows of the table share a kernel";
}

// Everything but rounding and the offset is the same function: against the
// double-precision build without offset, every library stays within a few
// single-precision steps of the signal level.
TEST(Families, AllLibrariesAgreeUpToRounding) {
    const Result reference = run(row_of(3, "GENERIC_MULTI_CORE"), 3000);
    for (const auto& row : all_libraries()) {
        const double d = relative_difference(run(row, 3000).out, reference.out);
        EXPECT_LT(d, 1e-5) << row.name();
    }
}

TEST(Families, SplittingABlockChangesNothingButInTheX87Family) {
    for (const auto& row : all_libraries()) {
        const Result whole = run(row, 3000);
        bool all_identical = true;
        for (const std::size_t split : {1, 1000, 2999}) {
            const Result parts = run(row, 3000, split);
            all_identical = all_identical && identical(parts, whole);
            EXPECT_LT(relative_difference(parts.out, whole.out), 1e-6) << row.name() << " split " << split;
        }
        // The x87 family rounds its output history to single at every call's
        // end, so a split shows in the last bits.
        EXPECT_EQ(all_identical, row.family != Family::X87) << row.name();
    }
}

// Precision control 53 bits (double) against 64 bits (extended): the x87
// registers round differently, the SSE2 family never uses them. Terms that
// cancel (2^60 + 1 - 2^60) show it; each result still equals its family's
// model run under the same control word.
TEST(Families, X87PrecisionControlReachesOnlyX87Arithmetic) {
    const std::uint16_t saved = read_x87_control();
    for (const auto& row : all_libraries()) {
        Result by_precision[2];
        const std::uint16_t control_words[2] = {static_cast<std::uint16_t>((saved & ~0x0300) | 0x0200),
                                                static_cast<std::uint16_t>(saved | 0x0300)};
        for (int i = 0; i < 2; ++i) {
            write_x87_control(control_words[i]);
            by_precision[i] = run(row, 2000, 0, Signal::Cancelling);
            model::Instance expected = starting_instance(Signal::Cancelling);
            Stereo want(2000);
            model_call(row, expected, input(Signal::Cancelling, 2000), want);
            write_x87_control(saved);
            EXPECT_EQ(bit_difference(by_precision[i].out.l, want.l), "")
                << row.name() << " cw " << std::hex << control_words[i];
        }
        if (row.family == Family::Sse2) {
            EXPECT_TRUE(identical(by_precision[0], by_precision[1])) << row.name();
        }
        if (row.family == Family::X87) {
            EXPECT_FALSE(identical(by_precision[0], by_precision[1])) << row.name();
        }
    }
}

}  // namespace
}  // namespace air::test
