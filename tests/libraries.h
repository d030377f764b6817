// The library table as the build defines it, and how the model and the
// caller's register must be set up to stand in for each library.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "numeric/daz_probe.h"

namespace air::test {

enum class Family { Sse2, Mixed, X87 };
enum class Environment { Leave, FlushToZero, FlushToZeroProbedDaz, FlushAndZeroDenormals };

struct LibraryRow {
    int generation;
    std::string processor_class;
    Family family;
    Environment environment;
    bool offset;
    std::string exports;

    std::string name() const { return "gen" + std::to_string(generation) + "_" + processor_class; }
    std::string path() const { return library_path(generation, processor_class); }
};

inline void PrintTo(const LibraryRow& row, std::ostream* os) { *os << row.name(); }

// Names each instance of a test over the libraries after its row: gen3_GENERIC.
inline constexpr auto row_name = [](const auto& info) { return info.param.name(); };

inline const std::vector<LibraryRow>& all_libraries() {
    static const std::vector<LibraryRow> rows = {
#define Sse2Family Family::Sse2
#define MixedFamily Family::Mixed
#define X87Family Family::X87
#define LeaveEnvironment Environment::Leave
#define FlushToZero Environment::FlushToZero
#define FlushToZeroProbedDaz Environment::FlushToZeroProbedDaz
#define FlushAndZeroDenormals Environment::FlushAndZeroDenormals
#define AddOffset true
#define NoOffset false
#define AIR_LIBRARY(gen, cls, family, environment, offset, exports) {gen, #cls, family, environment, offset, exports},
#include "library_table.inc"
#undef AIR_LIBRARY
#undef Sse2Family
#undef MixedFamily
#undef X87Family
#undef LeaveEnvironment
#undef FlushToZero
#undef FlushToZeroProbedDaz
#undef FlushAndZeroDenormals
#undef AddOffset
#undef NoOffset
    };
    return rows;
}

// Two rows whose build parameters agree are built from the same kernel
// source with the same flags: only the library name differs.
inline bool same_kernel(const LibraryRow& a, const LibraryRow& b) {
    return a.family == b.family && a.environment == b.environment && a.offset == b.offset;
}

inline bool processor_has_daz() {
    static const bool has = air::probe_daz_support();
    return has;
}

// The MXCSR bits a library sets while it processes.
inline std::uint32_t processing_bits(Environment e) {
    switch (e) {
        case Environment::Leave:
            return 0;
        case Environment::FlushToZero:
            return 0x8000;
        case Environment::FlushToZeroProbedDaz:
        case Environment::FlushAndZeroDenormals:
            return processor_has_daz() ? 0x8040 : 0x8000;
    }
    return 0;
}

// Runs the model of a library's family and offset over one call, under the
// register the library would process with.
inline void model_call(const LibraryRow& row, model::Instance& m, const Stereo& in, Stereo& out, std::size_t first,
                       std::size_t count) {
    const auto run = [&](auto model_instance) {
        model_instance.call(in.l.data() + first, in.r.data() + first, out.l.data() + first, out.r.data() + first,
                            static_cast<int>(count));
    };
    with_mxcsr(_mm_getcsr() | processing_bits(row.environment), [&] {
        switch (row.family) {
            case Family::Sse2:
                row.offset ? run(model::Model<model::Sse2Family, true>(m))
                           : run(model::Model<model::Sse2Family, false>(m));
                break;
            case Family::Mixed:
                row.offset ? run(model::Model<model::MixedFamily, true>(m))
                           : run(model::Model<model::MixedFamily, false>(m));
                break;
            case Family::X87:
                row.offset ? run(model::Model<model::X87Family, true>(m))
                           : run(model::Model<model::X87Family, false>(m));
                break;
        }
    });
}

inline void model_call(const LibraryRow& row, model::Instance& m, const Stereo& in, Stereo& out) {
    model_call(row, m, in, out, 0, in.l.size());
}

}  // namespace air::test
