// What airmix does with inputs that are not what their headers promise:
// infinite or NaN samples, and files cut short or damaged.
#include "tool_fixture.h"

namespace airmix_test {
namespace {

// A click, then one bad sample in the right channel, then a second click:
// everything after the bad sample shows whether it got into the rings.
std::vector<float> clicks_with(float bad) {
    std::vector<float> x(2 * 6000, 0.0f);
    x[2 * 100] = 0.5f;
    x[2 * 300 + 1] = bad;
    x[2 * 3000] = 0.5f;
    return x;
}

TEST(NonFiniteInput, IsSilencedCountedAndRendersAsIfItWereZero) {
    Folder f;
    write_audio(f / "zero.wav", clicks_with(0.0f), 2, 48000);
    for (const char* format : {"float", "pcm24"}) {
        const ToolRun want = airmix(f, {"render", f / "zero.wav", f / "want.wav", "--format", format});
        ASSERT_EQ(want.exit_code, 0) << want.err;
        const std::string expected = slurp(f / "want.wav");
        for (const float bad : {NAN, INFINITY, -INFINITY}) {
            write_audio(f / "bad.wav", clicks_with(bad), 2, 48000);
            const ToolRun r = airmix(f, {"render", f / "bad.wav", f / "out.wav", "--format", format});
            EXPECT_EQ(r.exit_code, 0) << bad << " " << format << ": " << r.err;
            EXPECT_EQ(r.err, "airmix: warning: " + (f / "out.wav") +
                                 ": 1 infinite or NaN input samples were replaced by silence\n");
            EXPECT_TRUE(slurp(f / "out.wav") == expected) << bad << " " << format << ": output differs from zero";
        }
    }
}

TEST(NonFiniteInput, AHugeSampleIsReportedAsItIsAndWarnedAbout) {
    Folder f;
    write_audio(f / "in.wav", clicks_with(1e30f), 2, 48000);
    const ToolRun r = airmix(f, {"render", f / "in.wav", f / "out.wav", "--format", "pcm24"});
    // Either the network's arithmetic overflows, which fails the render, or
    // the file is written and the report says how far beyond full scale.
    if (r.exit_code == 0) {
        EXPECT_NE(r.out.find("peak:      +"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("samples beyond full scale were clipped in the 24-bit file"), std::string::npos) << r.err;
    } else {
        expect_clean_failure(r, "the output is not finite", f, {"in.wav"});
    }
}

TEST(NonFiniteInput, AnOverflowingOutputFailsTheRenderAndWritesNothing) {
    Folder f;
    // The largest floats, with the dry level doubled: beyond what a float holds.
    std::vector<float> x(2 * 2000, 3.0e38f);
    write_audio(f / "in.wav", x, 2, 48000);
    expect_clean_failure(airmix(f, {"render", f / "in.wav", f / "out.wav", "--set", "dry=6"}),
                         "the output is not finite from 0.000 s", f, {"in.wav"});
}

void cut(const std::string& path, long keep) { ASSERT_EQ(truncate(path.c_str(), keep), 0); }

long size_of(const std::string& path) { return static_cast<long>(slurp(path).size()); }

// Flips `n` bytes in the middle, where a decoder loses frames without an error.
void overwrite(const std::string& path, std::size_t n) {
    std::string bytes = slurp(path);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + n && i < bytes.size(); ++i) bytes[i] ^= 0xFF;
    std::ofstream(path, std::ios::binary) << bytes;
}

void damage(const std::string& path) { overwrite(path, 4096); }

// Cut where a page begins, past the middle: every page left is whole, the
// stream's end is missing.
void cut_at_a_page(const std::string& path) {
    const std::string bytes = slurp(path);
    const auto page = bytes.find("OggS", bytes.size() / 2);
    ASSERT_NE(page, std::string::npos);
    cut(path, static_cast<long>(page));
}

TEST(ShortInput, IsAnErrorAndWritesNothing) {
    struct Case {
        const char* name;
        int format;
        void (*spoil)(const std::string&);
        const char* said;
    };
    const Case cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, [](const std::string& p) { cut(p, 30000); },
         "its audio data is cut short: the header announces 288000 bytes, the file holds only "},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, [](const std::string& p) { cut(p, 30000); },
         "its audio data is cut short"},
        // An Ogg file's decoder skips damage without an error: its pages say it.
        {"damaged.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, damage, "fails its checksum (bytes overwritten)"},
        {"few-bytes.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, [](const std::string& p) { overwrite(p, 20); },
         "fails its checksum (bytes overwritten)"},
        {"half.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, [](const std::string& p) { cut(p, size_of(p) / 2); },
         "it is cut short: its last page, at byte "},
        {"at-a-page.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, cut_at_a_page, "it is cut short: it ends "},
    };
    for (const Case& c : cases) {
        Folder f;
        std::vector<float> noise(2 * 48000);
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.3f * std::sin(0.37 * i * i);
        write_audio(f / c.name, noise, 2, 48000, c.format);
        c.spoil(f / c.name);
        const ToolRun r = airmix(f, {"render", f / c.name, f / "out.wav"});
        SCOPED_TRACE(c.name);
        expect_clean_failure(r, c.said, f, {c.name});
        EXPECT_EQ(r.exit_code, 1);
    }
}

// The frame count in a FLAC file's stream info (its 36 bits end 18 bytes
// into the block, which follows the 4-byte marker and a 4-byte block header).
void announce_flac_frames(const std::string& path, std::uint64_t frames) {
    std::string bytes = slurp(path);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const std::size_t at = 8 + 13;
    bytes[at] = static_cast<char>((bytes[at] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 1; i <= 4; ++i) bytes[at + i] = static_cast<char>(frames >> (32 - 8 * i));
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that holds fewer frames than its header announces is refused by
// analyze as render refuses it, whether or not the announced length is
// beyond what analyze reads.
TEST(ShortInput, AnalyzeRefusesWhatRenderRefuses) {
    struct Case {
        const char* name;
        std::uint64_t announced;
    };
    for (const Case& c : {Case{"within-a-minute.flac", 96000}, Case{"hours.flac", 4076875488u}}) {
        Folder f;
        std::vector<float> noise(2 * 48000);
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.3f * std::sin(0.37 * i * i);
        write_audio(f / c.name, noise, 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        announce_flac_frames(f / c.name, c.announced);
        SCOPED_TRACE(c.name);
        const std::string said =
            "it is damaged or cut short: it held 48000 of the " + std::to_string(c.announced) + " frames";
        expect_clean_failure(airmix(f, {"render", f / c.name, f / "out.wav"}), said, f, {c.name});
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"analyze", f / c.name}, {"analyze", "--table", f / c.name}}) {
            const ToolRun r = airmix(f, command);
            EXPECT_EQ(r.exit_code, 1) << command.back();
            EXPECT_EQ(r.err, "airmix: cannot read " + (f / c.name) + ": " + said + " its header announces\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
}  // namespace airmix_test
