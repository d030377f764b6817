// The loader, the library choice and the instance.
#include "airhost/loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "airhost/choice.h"
#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/library_table.h"

namespace air::host {
namespace {

// Opens the library and lets it go at once, keeping just the outcome as text. On success the
// result is "loaded", which holds none of the phrases searched for below, so a library that loads
// unexpectedly fails its test and shows why.
std::string load_error(const std::string& path) {
    try {
        Library library(path);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "loaded";
}

// Walks the table itself, so a row added there is tested without a change here. The short form
// gen3/GENERIC_MULTI_CORE must resolve to the same path that library_path() builds from its two
// parts.
TEST(Loader, OpensEveryLibraryOfTheTableByGenerationAndClass) {
    for (const auto& row : library_table()) {
        Library library(library_path(row.generation, row.processor_class));
        EXPECT_NE(library.proc(), nullptr) << row.generation << "/" << row.processor_class;
    }
    EXPECT_EQ(resolve_library("gen3/GENERIC_MULTI_CORE"), library_path(3, "GENERIC_MULTI_CORE"));
    EXPECT_EQ(resolve_library("gen1/K6"), library_path(1, "K6"));
    // Anything but gen<1..3>/<CLASS> is a path, taken as it is.
    for (const char* path : {"/some/where/lib.so", "gen4/GENERIC", "gen3/", "gen3/generic", "gen3/../GENERIC",
                             "gen0/K6", "xgen3/K6", "gen3/K6/"})
        EXPECT_EQ(resolve_library(path), path);
}

TEST(Loader, SaysWhenTheFileIsMissing) {
    const std::string e = load_error(library_dir() + "/gen3/libGuitarAirMixer_QX_NOSUCH.so");
    EXPECT_NE(e.find("cannot be opened: No such file or directory"), std::string::npos) << e;
}

// The library opens, since it is a valid shared object, but the lookup of the entry must fail with
// the symbol's name in the message.
TEST(Loader, SaysWhenTheEntryIsMissing) {
    const std::string e = load_error(AIR_NO_ENTRY_LIBRARY);
    EXPECT_NE(e.find("has no GuitarAirMixerProc"), std::string::npos) << e;
}

TEST(Loader, SaysWhenTheArchitectureIsWrong) {
    const std::string e = load_error(AIR_WRONG_ARCH_LIBRARY);
    EXPECT_NE(e.find("is built for 32-bit x86"), std::string::npos) << e;
    EXPECT_NE(e.find("needs the x86-64 libraries"), std::string::npos) << e;
}

TEST(Loader, SaysWhenTheFileIsNoLibrary) {
    const std::string path = testing::TempDir() + "/not-a-library.so";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before load_error() opens it.
    std::ofstream(path) << "just text\n";
    const std::string e = load_error(path);
    EXPECT_NE(e.find("is not a shared library"), std::string::npos) << e;
}

TEST(Loader, LibrariesAndInstancesMoveButDoNotCopy) {
    static_assert(!std::is_copy_constructible_v<Library> && std::is_nothrow_move_constructible_v<Library>);
    static_assert(!std::is_copy_constructible_v<Instance> && std::is_nothrow_move_constructible_v<Instance>);
    static_assert(!std::is_copy_assignable_v<Instance> && std::is_nothrow_move_assignable_v<Instance>);
    Library a(library_path(3, "GENERIC_MULTI_CORE"));
    // Read before the move, because a.proc() is null afterwards.
    const auto proc = a.proc();
    Library b(std::move(a));
    EXPECT_EQ(b.proc(), proc);
    EXPECT_EQ(a.proc(), nullptr);
}

// Silence in must give exact silence out, and a moved instance must carry its ring contents and
// position along.
TEST(Instance, StartsSilentAndKeepsItsRingsAcrossAMove) {
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    const MixerCoefficients c = design(Settings{}, 48000).c;
    Instance first;
    // The outputs start at 1.0, so a library that writes nothing fails the check for zeros.
    std::vector<float> in(256, 0.0f), left(256, 1.0f), right(256, 1.0f);
    first.process(library.proc(), c, in.data(), 1, in.data(), 1, left.data(), 1, right.data(), 1, 256);
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;

    // A click, then the instance moves; its tail must go on unbroken.
    in[0] = 1.0f;
    // Both instances get the same click; reference stays where it is and shows what the tail
    // should be.
    Instance reference, moving;
    std::vector<float> want(8192), got(8192), scratch(8192);
    reference.process(library.proc(), c, in.data(), 1, in.data(), 1, want.data(), 1, scratch.data(), 1, 256);
    moving.process(library.proc(), c, in.data(), 1, in.data(), 1, got.data(), 1, scratch.data(), 1, 256);
    Instance moved(std::move(moving));
    // The remaining 7936 frames are silent, so whatever comes out now was stored in the instance
    // before the move.
    std::vector<float> zeros(8192 - 256, 0.0f);
    reference.process(library.proc(), c, zeros.data(), 1, zeros.data(), 1, want.data() + 256, 1, scratch.data(), 1,
                      8192 - 256);
    moved.process(library.proc(), c, zeros.data(), 1, zeros.data(), 1, got.data() + 256, 1, scratch.data(), 1,
                  8192 - 256);
    // Exact equality is fair here: both sides ran the same code with the same block sizes, 256 and
    // then 7936. The right channel goes to scratch and is not compared.
    EXPECT_EQ(want, got);
    moved.reset();
    EXPECT_EQ(moved.state().write_index, 0);
}

// One processor as the choice sees it, with the expected name in the form gen<generation>/<CLASS>.
struct ChoiceCase {
    const char* vendor;
    int family;
    bool sse, sse2;
    unsigned cores;
    const char* expected;
};

TEST(Choice, FollowsTheDocumentedRule) {
    // With SSE2, more than one core gives the multi-core library for either vendor listed; with
    // one core, vendor and family decide. The last row has four cores but no SSE2 and still gets
    // gen2/GENERIC.
    const ChoiceCase cases[] = {
        {"GenuineIntel", 6, true, true, 8, "gen3/GENERIC_MULTI_CORE"},
        {"AuthenticAMD", 25, true, true, 2, "gen3/GENERIC_MULTI_CORE"},
        {"GenuineIntel", 15, true, true, 1, "gen3/PENTIUM4"},
        {"AuthenticAMD", 15, true, true, 1, "gen3/ATHLON4"},
        {"CentaurHauls", 6, true, true, 1, "gen3/GENERIC"},
        {"GenuineIntel", 6, true, false, 1, "gen1/PENTIUM3"},
        {"AuthenticAMD", 6, true, false, 1, "gen2/ATHLON4"},
        {"AuthenticAMD", 5, false, false, 1, "gen1/K6"},
        {"AuthenticAMD", 6, false, false, 1, "gen2/ATHLON"},
        {"GenuineIntel", 5, false, false, 1, "gen2/GENERIC"},
        {"", 4, false, false, 4, "gen2/GENERIC"},
    };
    for (const auto& k : cases) {
        CpuFeatures cpu{k.vendor, k.family, k.sse, k.sse2, k.cores};
        const LibraryChoice choice = choose_library(cpu);
        EXPECT_EQ(choice.name(), k.expected) << k.vendor << " family " << k.family;
        EXPECT_FALSE(choice.reason.empty());
        // A name can match the expected text and still have no library behind it, so generation
        // and class are looked up together in one row.
        bool in_table = false;
        for (const auto& row : library_table())
            in_table =
                in_table || (row.generation == choice.generation && row.processor_class == choice.processor_class);
        EXPECT_TRUE(in_table) << choice.name() << " is not one of the fifteen";
    }
}

// Runs on the real processor, so it checks the generation alone: the class depends on the machine.
TEST(Choice, ThisMachineGetsAnSse2Library) {
    const CpuFeatures cpu = detect_cpu();
    EXPECT_TRUE(cpu.sse2);  // every x86-64 processor
    EXPECT_EQ(choose_library(cpu).generation, 3);
}

}  // namespace
}  // namespace air::host
