// What airmix writes: file types and sample formats, standard output, the
// level, and what happens to a file it replaces.
#include <tuple>

#include "tool_fixture.h"

namespace airmix_test {
namespace {

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. If stat
// fails, the zeroed struct gives 0, which equals none of the modes tested here.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Replacing, KeepsTheOldFilesModeAsCpDoes) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    // Of these modes only 0444 lacks the owner's write bit (0444 & 0200 is 0), so it alone takes
    // the refusal branch below, unless the tests run as the superuser.
    for (const mode_t mode : {0600, 0640, 0755, 0444}) {
        std::ofstream(f / "out.wav") << "an earlier render\n";
        chmod((f / "out.wav").c_str(), mode);
        const ToolRun r = airmix(f, {"render", f / "in.wav", f / "out.wav"});
        // Stands before the branches because it holds for both: a replaced file keeps its mode,
        // and so does one whose replacement was refused.
        EXPECT_EQ(mode_of(f / "out.wav"), mode) << std::oct << mode;
        // A file without write permission is replaced only by one who may
        // write it anyway: the superuser.
        const bool writable = (mode & 0200) || geteuid() == 0;
        if (writable) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(read_audio(f / "out.wav").info.channels, 2) << std::oct << mode;
        } else {
            // out.wav is among the names because the earlier render must survive the refusal; the
            // next check shows that its content did too.
            expect_clean_failure(r, "Permission denied", f, {"in.wav", "out.wav"});
            EXPECT_EQ(slurp(f / "out.wav"), "an earlier render\n");
        }
        // Gives the owner write permission again, so that a following round can open the file for
        // writing wherever 0444 stands in the list.
        chmod((f / "out.wav").c_str(), 0644);
    }
}

TEST(Replacing, WritesThroughASymbolicLinkAndRefusesADanglingOne) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    mkdir((f / "takes").c_str(), 0755);
    std::ofstream(f / "takes/real.wav") << "old\n";
    // The target is relative, and the system resolves it from the folder that holds the link, not
    // from the working directory, which is a different one here.
    ASSERT_EQ(symlink("takes/real.wav", (f / "link.wav").c_str()), 0);
    const ToolRun r = airmix(f, {"render", f / "in.wav", f / "link.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report a regular file even where
    // the link was intact.
    ASSERT_EQ(lstat((f / "link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_audio(f / "takes/real.wav").info.channels, 2);
    // A second folder, so that the files of the first half do not appear in the list of what may
    // be left after the failure.
    Folder g;
    write_audio(g / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    ASSERT_EQ(symlink("nowhere/x.wav", (g / "dangling.wav").c_str()), 0);
    expect_clean_failure(airmix(g, {"render", g / "in.wav", g / "dangling.wav"}),
                         "it is a symbolic link to a file that does not exist", g, {"in.wav", "dangling.wav"});
}

// Link and mode are checked together here: the plot is written through a link onto a file with
// mode 0640.
TEST(Replacing, APlotFollowsTheSameRules) {
    Folder f;
    mkdir((f / "plots").c_str(), 0755);
    std::ofstream(f / "plots/ir.png") << "an earlier plot\n";
    chmod((f / "plots/ir.png").c_str(), 0640);
    ASSERT_EQ(symlink("plots/ir.png", (f / "ir.png").c_str()), 0);
    const ToolRun r = airmix(f, {"ir", "--plot", f / "ir.png", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat((f / "ir.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The first four bytes of the PNG signature. The hex escape ends before the P, which is no hex
    // digit.
    EXPECT_EQ(slurp(f / "plots/ir.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(mode_of(f / "plots/ir.png"), 0640u);
    // Nothing may be left beside the real file, which is where a temporary file for the
    // replacement could have been made.
    EXPECT_EQ(Folder::entries_of(f / "plots"), std::vector<std::string>{"ir.png"});
}

TEST(Formats, FlacIsTwentyFourBitByDefaultAndSaysSo) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 44100), 2, 44100);
    const ToolRun r = airmix(f, {"render", f / "in.wav", f / "out.flac"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("note:      FLAC holds no float samples: written as 24-bit\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_audio(f / "out.flac").info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // Leaving the format out lets FLAC fall back to 24 bits with a note; asking for float by name
    // is refused instead, as the request cannot be met.
    const ToolRun asked = airmix(f, {"render", f / "in.wav", f / "float.flac", "--format", "float"});
    EXPECT_EQ(asked.exit_code, 2) << "a command-line mistake";
    EXPECT_NE(asked.err.find("FLAC cannot hold float samples"), std::string::npos) << asked.err;
}

TEST(Formats, EveryTypeAndSampleFormatHoldsTheSameRender) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 44100), 2, 44100);
    ASSERT_EQ(airmix(f, {"render", f / "in.wav", f / "float.wav"}).exit_code, 0);
    // The float render is the yardstick: the fixed-point files are measured against it sample by
    // sample.
    const Audio reference = read_audio(f / "float.wav");
    struct Case {
        const char* name;
        const char* format;
        int expected;
        double step;  // one step of the sample format
    };
    for (const Case& c : {Case{"16.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
                          Case{"24.aiff", "pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0 / 8388608},
                          Case{"16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / 32768}}) {
        const ToolRun r = airmix(f, {"render", f / "in.wav", f / c.name, "--format", c.format});
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        const Audio a = read_audio(f / c.name);
        EXPECT_EQ(a.info.format, c.expected) << c.name;
        // Must stop the test on a mismatch, because the loop below indexes both arrays by the
        // length of one.
        ASSERT_EQ(a.samples.size(), reference.samples.size()) << c.name;
        double worst = 0;
        for (std::size_t i = 0; i < a.samples.size(); ++i)
            worst = std::max(worst, std::fabs(double(a.samples[i]) - reference.samples[i]));
        // One whole step (1/32768 for 16 bits, about 0.00003) leaves room for rounding, which errs
        // by up to half a step, and for truncation, which errs by less than one.
        EXPECT_LE(worst, c.step) << c.name << ": more than one step from the float render";
    }
}

// libsndfile with clipping on throughout, from the float render: what a
// fixed-point render must hold, samples beyond full scale included.
std::string clipped_by_libsndfile(const Audio& from, int format, const std::string& path) {
    SF_INFO info{};
    info.samplerate = from.info.samplerate;
    info.channels = from.info.channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // An empty string equals no real render, so a reference that could not be made fails the
    // comparison in the caller.
    if (!f) return "";
    // Without clipping, libsndfile may wrap a sample beyond full scale round to the opposite sign.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Whole files are compared, headers included, so the reference must not carry an extra PEAK
    // chunk.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // libsndfile counts frames here, not samples: 6 floats in 2 channels are 3 frames.
    sf_writef_float(f, from.samples.data(), static_cast<sf_count_t>(from.samples.size() / info.channels));
    // Closing completes the header and writes out what is buffered, so the file may be read only
    // after this.
    sf_close(f);
    return slurp(path);
}

TEST(Formats, FixedPointEqualsLibsndfilesClippingConversionAroundFullScale) {
    Folder f;
    // Loud enough that some blocks go beyond full scale and others do not.
    std::vector<float> x = test_signal(20000, 2, 48000);
    // Changes level every 4096 interleaved samples, that is 2048 stereo frames or four blocks of
    // 512. Samples 0 to 4095 are halved, 4096 to 8191 multiplied by 2.5, and so on, so quiet and
    // loud blocks alternate.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] *= (i / 4096) % 2 ? 2.5f : 0.5f;
    write_audio(f / "in.wav", x, 2, 48000);
    const std::vector<std::string> level = {"--set", "wet=6", "--block", "512"};
    // Puts the common settings into every command line, so that the renders compared differ in
    // nothing but name and format.
    auto args = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> a = {"render", f / "in.wav", f / out};
        a.insert(a.end(), level.begin(), level.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(airmix(f, args("float.wav", {})).exit_code, 0);
    const Audio reference = read_audio(f / "float.wav");
    float peak = 0;
    for (float v : reference.samples) peak = std::max(peak, std::fabs(v));
    // Guards the test itself: if nothing went beyond full scale, the comparison below would pass
    // without any clipping having taken place.
    ASSERT_GT(peak, 1.0f) << "the fixture must go beyond full scale";
    for (const auto& [format, name, subformat] :
         {std::tuple{"pcm24", "24.wav", SF_FORMAT_PCM_24}, std::tuple{"pcm16", "16.wav", SF_FORMAT_PCM_16}}) {
        const ToolRun r = airmix(f, args(name, {"--format", format}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(slurp(f / name) ==
                    clipped_by_libsndfile(reference, SF_FORMAT_WAV | subformat, f / (std::string("ref-") + name)))
            << format;
    }
}

TEST(Streams, StandardInputAndOutputThroughPipes) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 44100), 2, 44100);
    ASSERT_EQ(airmix(f, {"render", f / "in.wav", f / "file.wav"}).exit_code, 0);
    const Audio reference = read_audio(f / "file.wav");
    // Through real pipes on both sides: AU (float) and FLAC (24-bit) can be
    // written without seeking back.
    for (const char* type : {"au", "flac"}) {
        const std::string out = f / (std::string("piped.") + type);
        // Standard output carries the audio, so only the render's messages go to the log.
        const std::string line = "cat '" + (f / "in.wav") + "' | '" AIRMIX_EXE "' render - - --type " + type + " 2>'" +
                                 (f / "log") + "' | cat > '" + out + "'";
        // The shell reports the status of the last command, here the final cat. A failed render
        // therefore shows up in the log and the sample count below, not in this status.
        ASSERT_EQ(std::system(line.c_str()), 0) << slurp(f / "log");
        EXPECT_NE(slurp(f / "log").find("airmix: - -> -"), std::string::npos) << slurp(f / "log");
        const Audio a = read_audio(out);
        ASSERT_EQ(a.samples.size(), reference.samples.size()) << type;
        double worst = 0;
        for (std::size_t i = 0; i < a.samples.size(); ++i)
            worst = std::max(worst, std::fabs(double(a.samples[i]) - reference.samples[i]));
        // AU holds the float samples themselves, so not the least difference is allowed; 24-bit
        // FLAC may be off by one step, 1/8388608.
        EXPECT_LE(worst, std::string(type) == "au" ? 0.0 : 1.0 / 8388608) << type;
    }
    const ToolRun wav_to_pipe =
        airmix(f, {"render", f / "in.wav", "-", "--type", "wav"}, Launch{.stdin_path = "/dev/null"});
    EXPECT_EQ(wav_to_pipe.exit_code, 0) << "standard output is a regular file here, so WAV works: " << wav_to_pipe.err;
    // Standard input is a regular file here, which could be read twice, yet the combination is
    // refused all the same: "-" decides, not what is behind it.
    const ToolRun twice = airmix(f, {"render", "-", f / "out.wav", "--normalize"}, Launch{.stdin_path = f / "in.wav"});
    EXPECT_EQ(twice.exit_code, 2) << "a command-line mistake";
    EXPECT_NE(twice.err.find("--normalize reads the input twice"), std::string::npos) << twice.err;
}

// Runs `line` in bash and gives the exit code of each command of its
// pipeline, in order.
std::vector<int> pipeline_codes(const Folder& f, const std::string& line) {
    // PIPESTATUS belongs to bash and is replaced by the next command, so the echo has to follow
    // the pipeline directly. The temporary stream is closed at the end of this statement, before
    // bash reads the script.
    std::ofstream(f / "line.sh") << line << "\necho \"${PIPESTATUS[@]}\" > '" << (f / "codes") << "'\n";
    // Checks only that a shell could be started. If the script writes no codes, the vector stays
    // empty and fails the caller's comparison.
    EXPECT_EQ(std::system(("bash '" + (f / "line.sh") + "'").c_str()) == -1, false);
    std::vector<int> codes;
    std::ifstream in(f / "codes");
    for (int c; in >> c;) codes.push_back(c);
    return codes;
}

// Suits only strings without a single quote of their own.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The default type of standard output is one that other programs take
// from a pipe without being told: sox and soundfile (through libsndfile,
// which needs the length first) get every sample of the file render. Sox
// carries samples as 32-bit integers, so it gets 24-bit ones, which it
// holds exactly.
TEST(Streams, TheDefaultStreamIsReadFromAPipeBySoxAndSoundfile) {
    Folder f;
    write_audio(f / "in.wav", test_signal(30000, 2, 48000), 2, 48000);
    struct Case {
        const char* name;
        const char* format;
        std::string reader;
    };
    const Case cases[] = {
        {"sox.wav", "pcm24", "sox - -b 24 " + quoted(f / "sox.wav")},
        {"soundfile.wav", "float",
         "/usr/bin/python3 -c \"import sys, soundfile; x, r = soundfile.read(sys.stdin.fileno(), dtype='float32'); "
         "soundfile.write('" +
             (f / "soundfile.wav") + "', x, r, subtype='FLOAT')\""},
    };
    for (const Case& c : cases) {
        // Rendered again for each case in the format that the pipe will carry, so that no
        // conversion between formats comes into the comparison.
        ASSERT_EQ(airmix(f, {"render", f / "in.wav", f / "file.wav", "--format", c.format}).exit_code, 0);
        const Audio reference = read_audio(f / "file.wav");
        const auto codes = pipeline_codes(f, quoted(airmix_program()) + " render " + quoted(f / "in.wav") +
                                                 " - --format " + c.format + " 2>/dev/null | " + c.reader);
        // Both ends must succeed: a reader that gives up would otherwise be noticed only through
        // its missing or short file.
        EXPECT_EQ(codes, (std::vector<int>{0, 0})) << c.name;
        const Audio a = read_audio(f / c.name);
        EXPECT_EQ(a.info.samplerate, 48000) << c.name;
        // Exact equality is a fair demand for both cases: a float has 24 significant bits, so
        // 24-bit samples pass through it unchanged.
        EXPECT_TRUE(a.samples == reference.samples)
            << c.name << ": " << a.samples.size() << " samples, want " << reference.samples.size();
    }
}

TEST(Streams, WavOrAiffToAPipeIsRefusedInPlainWords) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 48000), 2, 48000);
    for (const char* type : {"wav", "aiff"}) {
        const auto codes = pipeline_codes(f, quoted(airmix_program()) + " render " + quoted(f / "in.wav") +
                                                 " - --type " + type + " 2>" + quoted(f / "log") + " | cat >/dev/null");
        // The refusal is exit code 2, as for other command-line mistakes, while cat ends normally
        // on an empty stream.
        EXPECT_EQ(codes, (std::vector<int>{2, 0})) << type;
        const std::string log = slurp(f / "log");
        EXPECT_EQ(log.rfind(std::string("airmix: cannot write ") + type + " to standard output: it is a pipe", 0), 0u)
            << log;
        EXPECT_NE(log.find("use --type au"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// `airmix render in.wav - | head -c 100`: the render stops when the
// reader goes, says nothing, and exits with its own code, not a signal's.
TEST(Streams, AReaderThatClosesEarlyEndsTheRenderQuietly) {
    Folder f;
    write_audio(f / "in.wav", test_signal(96000, 2, 48000), 2, 48000);  // far more than a pipe holds
    for (const char* type : {"au", "flac"}) {
        const auto codes =
            pipeline_codes(f, quoted(airmix_program()) + " render " + quoted(f / "in.wav") + " - --type " + type +
                                  " 2>" + quoted(f / "log") + " | head -c 100 >/dev/null");
        // 3 is airmix's own code for a reader that has gone. Killed by SIGPIPE, it would appear in
        // bash as 128 + 13 = 141.
        EXPECT_EQ(codes, (std::vector<int>{3, 0})) << type;
        EXPECT_EQ(slurp(f / "log"), "") << type;
    }
}

TEST(Level, GainScalesEverySampleExactly) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 48000), 2, 48000);
    ASSERT_EQ(airmix(f, {"render", f / "in.wav", f / "unity.wav"}).exit_code, 0);
    const ToolRun r = airmix(f, {"render", f / "in.wav", f / "quiet.wav", "--gain", "-6"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("after -6.0 dB gain"), std::string::npos) << r.out;
    const Audio unity = read_audio(f / "unity.wav"), quiet = read_audio(f / "quiet.wav");
    ASSERT_EQ(unity.samples.size(), quiet.samples.size());
    // About 0.501. It is computed in double and narrowed to float once, because the comparison
    // below is exact and another order of rounding could change the last bit.
    const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (std::size_t i = 0; i < unity.samples.size(); ++i) ASSERT_EQ(quiet.samples[i], unity.samples[i] * g) << i;
}

TEST(Level, ClippingIsWarnedAboutAndNormalizeAvoidsIt) {
    Folder f;
    write_audio(f / "in.wav", test_signal(6000, 2, 48000), 2, 48000);
    // The raised wet and dry levels push the output beyond full scale; the same settings are used
    // for all three renders, so only format and --normalize make the difference.
    const ToolRun loud =
        airmix(f, {"render", f / "in.wav", f / "loud.wav", "--set", "wet=6", "--set", "dry=3", "--format", "pcm24"});
    ASSERT_EQ(loud.exit_code, 0) << loud.err;
    EXPECT_NE(loud.err.find("samples beyond full scale were clipped in the 24-bit file"), std::string::npos)
        << loud.err;
    EXPECT_EQ(std::count(loud.err.begin(), loud.err.end(), '\n'), 1) << loud.err;
    // A float file keeps samples beyond full scale, so nothing is clipped in it and the warning is
    // about playback instead.
    const ToolRun as_float =
        airmix(f, {"render", f / "in.wav", f / "loud-float.wav", "--set", "wet=6", "--set", "dry=3"});
    EXPECT_NE(as_float.err.find("above full scale; it clips when played"), std::string::npos) << as_float.err;

    const ToolRun fitted = airmix(f, {"render", f / "in.wav", f / "fitted.wav", "--set", "wet=6", "--set", "dry=3",
                                      "--format", "pcm24", "--normalize"});
    ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
    EXPECT_EQ(fitted.err, "");
    const Audio a = read_audio(f / "fitted.wav");
    float peak = 0;
    for (float v : a.samples) peak = std::max(peak, std::fabs(v));
    // The normalized peak is -1 dB below full scale, about 0.891. The tolerance of 0.01 dB is
    // roughly 0.1 percent, far wider than a 24-bit step.
    EXPECT_NEAR(20 * std::log10(peak), -1.0, 0.01);
}

}  // namespace
}  // namespace airmix_test
