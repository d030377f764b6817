// The airmix tool on real files: what it writes, and how it fails.
#include <sstream>

#include "airhost/noise_sequence.h"
#include "tool_fixture.h"

namespace airmix_test {
namespace {

// The block size is only how the audio is cut up for processing, so it must not change a single
// bit of the result. A size of 1 puts a block boundary at each frame, which brings out state that
// is not carried over from block to block.
TEST(Render, BlockSizesOneSixtyFourAnd4096GiveTheSameBits) {
    Folder f;
    write_audio(f / "in.wav", test_signal(12000, 2, 44100), 2, 44100);
    std::string first;
    for (const char* block : {"1", "64", "4096"}) {
        const std::string out = f / (std::string("out-") + block + ".wav");
        const ToolRun r = airmix(f, {"render", f / "in.wav", out, "--block", block});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string bytes = slurp(out);
        // More than 8 bytes for each of the 12000 input frames. Without this bound three equally
        // empty or cut-off files would pass as the same.
        ASSERT_GT(bytes.size(), 12000u * 8);
        // The first pass stores the reference and compares it with itself; the size check above
        // makes sure it is not empty, so later passes cannot replace it.
        if (first.empty()) first = bytes;
        // Compared inside EXPECT_TRUE so that a mismatch prints the block size and not two whole
        // binary files.
        EXPECT_TRUE(bytes == first) << "block " << block << " differs from block 1";
    }
}

TEST(Render, AMonoFileFeedsBothChannelsAndGetsItsTail) {
    Folder f;
    // The input is 16 bit and the output is asked for in 24 bit, so the format check below shows
    // that --format decides and not the input.
    write_audio(f / "mono.wav", test_signal(9000, 1, 48000), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ToolRun r = airmix(f, {"render", f / "mono.wav", f / "out.wav", "--format", "pcm24"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("mono, 48000 Hz"), std::string::npos) << r.out;
    const Audio a = read_audio(f / "out.wav");
    EXPECT_EQ(a.info.channels, 2);
    EXPECT_EQ(a.info.samplerate, 48000);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_GT(a.info.frames, 9000 + 4800);       // the ambience rings on after the input
    EXPECT_LT(a.info.frames, 9000 + 2 * 48000);  // and ends: the 0.6 s decay is quiet long before 2 s
    double left = 0, right = 0, differ = 0;
    // Starts at frame 9000, where the input has ended, so that what is compared is the tail and
    // not the input itself.
    for (sf_count_t i = 9000; i < a.info.frames; ++i) {
        const float l = a.samples[2 * i], rr = a.samples[2 * i + 1];
        left += l * l;
        right += rr * rr;
        differ += (l - rr) * (l - rr);
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    // Equal channels would give 0 here, and unrelated channels of equal energy about the full sum.
    // For equal energies, 0.1 means a correlation below 0.9.
    EXPECT_GT(differ, 0.1 * (left + right));  // a stereo ambience from a mono source
}

TEST(Render, ASilentFileStaysSilentAndKeepsItsLength) {
    Folder f;
    // Samples are interleaved, so 2 * 5000 values make 5000 stereo frames.
    write_audio(f / "silence.wav", std::vector<float>(2 * 5000, 0.0f), 2, 44100);
    const ToolRun r = airmix(f, {"render", f / "silence.wav", f / "out.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio a = read_audio(f / "out.wav");
    // With nothing ringing there is no tail to add, so the length is exactly that of the input,
    // unlike in the mono test above.
    EXPECT_EQ(a.info.frames, 5000);
    // Exactly zero, so neither dither nor a tiny residue may creep in. ASSERT stops at the first
    // bad sample instead of reporting thousands.
    for (float v : a.samples) ASSERT_EQ(v, 0.0f);
}

TEST(Render, AMissingFileIsAClearError) {
    Folder f;
    // The message must carry both the path and the system's own reason. The folder starts empty,
    // so the list of its files is empty too.
    expect_clean_failure(airmix(f, {"render", f / "nothing.wav", f / "out.wav"}),
                         "cannot read " + (f / "nothing.wav") + ": No such file or directory", f, {});
}

TEST(Render, ATextFileNamedWavIsAClearError) {
    Folder f;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool runs.
    std::ofstream(f / "notes.wav") << "this is not audio\n";
    expect_clean_failure(airmix(f, {"render", f / "notes.wav", f / "out.wav"}), "not an audio file", f, {"notes.wav"});
}

TEST(Render, AThreeChannelFileIsAClearError) {
    Folder f;
    // A valid WAV file in all but its channel count, so the refusal can only be about the
    // channels.
    write_audio(f / "three.wav", std::vector<float>(3 * 1000, 0.1f), 3, 48000);
    expect_clean_failure(airmix(f, {"render", f / "three.wav", f / "out.wav"}),
                         "it has 3 channels; airmix takes mono or stereo files", f, {"three.wav"});
}

TEST(Render, AnUnwritableFolderIsAClearError) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    // /sys refuses new files even to root; a folder without write permission
    // does so for everyone else.
    expect_clean_failure(airmix(f, {"render", f / "in.wav", "/sys/out.wav"}), "cannot write to folder /sys", f,
                         {"in.wav"});
    // Looked up separately because this path lies outside the test's own folder.
    EXPECT_FALSE(exists("/sys/out.wav"));
    // Root may write whatever the permission bits say, so this part would fail for root and is
    // skipped.
    if (geteuid() != 0) {
        Folder locked;
        // Read and search stay allowed, so the folder can still be listed below; only writing is
        // taken away.
        chmod(locked.path().c_str(), 0555);
        const ToolRun r = airmix(f, {"render", f / "in.wav", locked / "out.wav"});
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        // No partial or temporary file may be left behind either.
        EXPECT_TRUE(locked.entries().empty());
    }
    // Missing parent folders are reported, not created.
    expect_clean_failure(airmix(f, {"render", f / "in.wav", f / "no/such/folder/out.wav"}), "cannot write to folder", f,
                         {"in.wav"});
}

TEST(Render, RefusesToOverwriteItsInput) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    const std::string before = slurp(f / "in.wav");
    expect_clean_failure(airmix(f, {"render", f / "in.wav", f / "in.wav"}), "it is the input file", f, {"in.wav"});
    // The same file under another spelling. Comparing the two path strings would miss it, so the
    // tool has to recognise the file itself.
    expect_clean_failure(airmix(f, {"render", f / "in.wav", f.path() + "/./in.wav"}), "it is the input file", f,
                         {"in.wav"});
    // The refusal must come before the file is opened for writing, since opening could already
    // have emptied it.
    EXPECT_TRUE(slurp(f / "in.wav") == before);
}

// An existing output may be replaced only by a finished render. Here the input turns out not to be
// audio, and the old file must still hold its old bytes.
TEST(Render, AFailedRenderLeavesAnExistingOutputAlone) {
    Folder f;
    std::ofstream(f / "notes.wav") << "text\n";
    std::ofstream(f / "out.wav") << "an earlier render\n";
    const ToolRun r = airmix(f, {"render", f / "notes.wav", f / "out.wav"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(slurp(f / "out.wav"), "an earlier render\n");
}

// main() turns a UsageError into exit code 2 and other exceptions into 1, so the code tells which
// kind each mistake was taken for. The text is checked as well, because it has to name the value
// that was wrong or the range allowed.
TEST(Render, BadOptionsAreUsageErrors) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    const ToolRun a = airmix(f, {"render", f / "in.wav", f / "out.wav", "--preset", "cathedral"});
    EXPECT_EQ(a.exit_code, 2);
    EXPECT_NE(a.err.find("unknown preset 'cathedral'"), std::string::npos) << a.err;
    const ToolRun b = airmix(f, {"render", f / "in.wav", f / "out.wav", "--set", "width=300"});
    EXPECT_EQ(b.exit_code, 2);
    EXPECT_NE(b.err.find("must be 0 to 100 %"), std::string::npos) << b.err;
    const ToolRun c = airmix(f, {"render", f / "in.wav", f / "out.mp3"});
    EXPECT_EQ(c.exit_code, 2);
    EXPECT_NE(c.err.find("unsupported output type '.mp3'"), std::string::npos) << c.err;
    // This has the form of a short name, so a name the table does not hold is a mistake on the
    // command line: code 2.
    const ToolRun d = airmix(f, {"render", f / "in.wav", f / "out.wav", "--library", "gen9/NOSUCH"});
    EXPECT_EQ(d.exit_code, 2);
    EXPECT_NE(d.err.find("unknown library 'gen9/NOSUCH'"), std::string::npos) << d.err;
    // This is a path, so the command line is well formed and it is the loading that fails: code 1.
    const ToolRun missing = airmix(f, {"render", f / "in.wav", f / "out.wav", "--library", f / "libnone.so"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
    // One check covers the four runs above that were given this output name.
    EXPECT_FALSE(exists(f / "out.wav"));
}

TEST(Render, EveryLibraryCanBeChosenByName) {
    Folder f;
    write_audio(f / "in.wav", test_signal(3000, 2, 48000), 2, 48000);
    for (const char* lib : {"gen1/K6", "gen2/ATHLON4", "gen3/PENTIUM4"}) {
        // The second and third runs write over the output of the one before, so this also shows
        // that an existing output is no obstacle to a good render.
        const ToolRun r = airmix(f, {"render", f / "in.wav", f / "out.wav", "--library", lib});
        EXPECT_EQ(r.exit_code, 0) << lib << ": " << r.err;
        // The report must name the library that was asked for, which would expose a silent fall
        // back to another one.
        EXPECT_NE(r.out.find(lib), std::string::npos) << r.out;
    }
}

TEST(Tool, DemoWritesThePhraseDryAndWet) {
    Folder f;
    const ToolRun r = airmix(f, {"demo", f / "demo.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* what : {"library:", "preset:", "peak:", "real time"})
        EXPECT_NE(r.out.find(what), std::string::npos) << r.out;
    // One name on the command line gives two files: the dry phrase gets "-dry" before the
    // extension.
    const Audio dry = read_audio(f / "demo-dry.wav"), wet = read_audio(f / "demo.wav");
    EXPECT_EQ(dry.info.channels, 1);
    EXPECT_EQ(wet.info.channels, 2);
    // The wet file is longer because the ambience rings on after the phrase.
    EXPECT_GT(wet.info.frames, dry.info.frames);
    // The phrase lasts 6.72 s, about 322560 frames at 48 kHz, so this bound of 240000 leaves room
    // without accepting a stub.
    EXPECT_GT(dry.info.frames, 5 * 48000);
}

TEST(Tool, IrPlotIsAPng) {
    Folder f;
    const ToolRun r = airmix(f, {"ir", "--preset", "hall-air", "--plot", f / "ir.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string png = slurp(f / "ir.png");
    // A drawn plot is far larger than this; a bare header or an empty canvas should not pass.
    ASSERT_GT(png.size(), 10000u);
    // The eight-byte signature that starts a PNG file. The length is given explicitly so that all
    // eight bytes count, whatever their values.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The number printed right after `label` in the tool's output; NAN when absent.
double number_after(const std::string& out, const std::string& label) {
    // Takes the first occurrence, so a label must be chosen to hit the wanted line before any
    // other.
    const auto at = out.find(label);
    // NAN makes the comparisons in the tests fail, so a missing label cannot pass for a number.
    if (at == std::string::npos) return NAN;
    // strtod skips leading spaces and stops at the first character that is not part of a number,
    // so padding and units need no care. Text that is no number at all reads as 0, not NAN.
    return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// Gaussian noise falling 60 dB in t60_s, the same on every run.
std::vector<float> decaying_noise(double t60_s, double length_s, int channels, double rate) {
    std::vector<float> x(static_cast<std::size_t>(length_s * rate) * channels);
    air::host::NoiseSequence sequence(12345);
    // Keeps the upper bits and adds half a step, so the value is never 0 and the logarithm below
    // stays finite.
    const auto uniform = [&] { return (sequence.next_bits() >> 8) * (1.0 / 16777216.0) + 0.5 / 16777216.0; };
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Box-Muller: two uniform draws make one Gaussian sample.
        const double gauss = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * air::k_pi * uniform());
        // The integer division gives the frame number, so the channels of a frame share one
        // envelope while their noise differs. At t60_s the exponent is -3, a factor of 0.001 or
        // -60 dB. The 0.2 leaves headroom: only a draw beyond five standard deviations passes full
        // scale.
        x[i] = static_cast<float>(0.2 * gauss * std::pow(10.0, -3.0 * double(i / channels) / rate / t60_s));
    }
    return x;
}

TEST(Render, ALongDecayKeepsItsWholeTail) {
    Folder f;
    // 480 samples at 48 kHz are the "0.01 s in" looked for below. A single full-scale sample with
    // the dry signal off makes the output the impulse response itself.
    std::vector<float> click(480, 0.0f);
    click[0] = 1.0f;
    write_audio(f / "click.wav", click, 1, 48000);
    const ToolRun r = airmix(f, {"render", f / "click.wav", f / "out.wav", "--preset", "hall-air", "--set", "dry=off"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The tail rings on past a second, down to the floor, so that its decay
    // measures as the 2.4 s the preset asks for.
    EXPECT_GT(number_after(r.out, "0.01 s in + "), 1.2) << r.out;
    const Audio a = read_audio(f / "out.wav");
    // The next check reads the last two samples, so they must exist.
    ASSERT_GT(a.samples.size(), 2u);
    // The last frame, left and right, must still reach 10^-4.5, or -90 dBFS, in its louder
    // channel. The file thus ends where the tail meets the floor and is not padded with silence.
    EXPECT_GE(std::max(std::fabs(a.samples.end()[-2]), std::fabs(a.samples.end()[-1])), std::pow(10.0f, -4.5f));
    const ToolRun m = airmix(f, {"analyze", f / "out.wav"});
    ASSERT_EQ(m.exit_code, 0) << m.err;
    EXPECT_NEAR(number_after(m.out, "T30 "), 2.4, 0.25) << m.out;
}

TEST(Tool, IrPrintsTheAskedDecayBesideTheMeasuredOne) {
    Folder f;
    const ToolRun r = airmix(f, {"ir", "--set", "decay=0.4", "--wav", f / "ir.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The label includes the padding that print_measures puts after "decay", so it matches that
    // row and not "decay spread:", and the number after it is the asked column.
    EXPECT_DOUBLE_EQ(number_after(r.out, "decay          "), 0.4) << r.out;
    // The decay row is printed before the other rows that mention T30, so the first hit is the
    // broadband figure.
    const double t30 = number_after(r.out, "T30 ");
    EXPECT_GT(t30, 0.1) << r.out;
    for (const char* what : {"echo density ", "tail crest:", "periodicity:", "octave T30:", "L/R correlation "})
        EXPECT_NE(r.out.find(what), std::string::npos) << what << "\n" << r.out;
    // The file it wrote measures the same.
    const ToolRun a = airmix(f, {"analyze", f / "ir.wav"});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    // Both figures were printed with two decimals, so equality here means agreement to the printed
    // hundredth of a second.
    EXPECT_DOUBLE_EQ(number_after(a.out, "T30 "), t30) << a.out;
}

TEST(Tool, IrOfASilentResponseSaysSoWithoutNaN) {
    Folder f;
    // With the wet signal off the response has no sound in it, the case where levels and ratios
    // would turn into logarithms of zero and divisions by zero.
    const ToolRun r = airmix(f, {"ir", "--set", "wet=off", "--plot", f / "ir.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("silent"), std::string::npos) << r.out;
    // printf writes a NaN as "nan", so its absence shows that none got through to the text.
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    // The plot is still written for a silent response, not skipped.
    EXPECT_EQ(slurp(f / "ir.png").substr(0, 4), "\x89PNG");
}

TEST(Tool, AnalyzeMeasuresFilesAndTabulatesThem) {
    Folder f;
    write_audio(f / "slow.wav", decaying_noise(0.8, 1.2, 2, 48000), 2, 48000);
    // Another container, rate, channel count and decay than the first file, so the table has to
    // cope with a mixed set.
    write_audio(f / "mono-fast.flac", decaying_noise(0.3, 0.6, 1, 44100), 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const ToolRun one = airmix(f, {"analyze", f / "slow.wav"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_NEAR(number_after(one.out, "T30 "), 0.8, 0.03) << one.out;
    // The first figure on that row is the one at 100-140 ms. Gaussian noise defines 1 on this
    // scale.
    EXPECT_NEAR(number_after(one.out, "echo density "), 1.0, 0.06) << one.out;

    const ToolRun table = airmix(f, {"analyze", "--table", f / "slow.wav", f / "mono-fast.flac"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    // The columns are headed by the file names without folder or extension.
    EXPECT_NE(table.out.find("| measure | slow | mono-fast |"), std::string::npos) << table.out;
    // A mono file feeds both sides: correlation 1.
    EXPECT_NE(table.out.find("| L/R correlation | "), std::string::npos);
    // With the row's start in the label, the number read is the first column's, the slow file.
    EXPECT_NEAR(number_after(table.out, "| T30 (s) | "), 0.8, 0.03) << table.out;
    // A cell followed by the line's end is in the last column, the mono file. Of the table's two
    // signed measures, periodicity goes on with a lag in brackets, so this can only be the
    // correlation.
    EXPECT_NE(table.out.find("+1.00 |\n"), std::string::npos) << table.out;

    const ToolRun missing = airmix(f, {"analyze", f / "none.wav"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("none.wav"), std::string::npos) << missing.err;
    // No file at all is a mistake on the command line, code 2, while a file that cannot be read is
    // a failure, code 1.
    EXPECT_EQ(airmix(f, {"analyze"}).exit_code, 2);
}

// Music is measured for its level and loudness and said not to be an
// impulse response; a response gets its level beside its measures.
TEST(Tool, AnalyzeGivesTheLevelOfAnyFileAndTellsMusicFromAResponse) {
    Folder f;
    // A 1 kHz tone at -23 dBFS on both channels: -23 LUFS.
    std::vector<float> tone(2 * 5 * 48000);
    // A sine's mean square lies 3 dB under its peak, and adding up two equal channels brings those
    // 3 dB back. That is why peak level and loudness are both expected at -23 below. i / 2 is an
    // integer division, which gives both channels the same sample.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] =
            static_cast<float>(std::pow(10.0, -23.0 / 20) * std::sin(2 * air::k_pi * 1000.0 * double(i / 2) / 48000));
    write_audio(f / "tone.wav", tone, 2, 48000);
    // A note plucked every half second, each dying in 0.3 s.
    std::vector<float> notes(3 * 44100);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // `since` restarts at each pluck, and exp(-6.9) is about 0.001, so a note has fallen 60 dB
        // after 0.3 s. The repeated attacks keep the file as a whole from decaying as a response
        // would.
        const double t = double(i) / 44100, since = std::fmod(t, 0.5);
        notes[i] = static_cast<float>(0.5 * std::exp(-6.9 * since / 0.3) * std::sin(2 * air::k_pi * 220.0 * t));
    }
    write_audio(f / "notes.wav", notes, 1, 44100);
    write_audio(f / "response.wav", decaying_noise(0.8, 1.2, 2, 48000), 2, 48000);

    const ToolRun music = airmix(f, {"analyze", f / "tone.wav", f / "notes.wav"});
    ASSERT_EQ(music.exit_code, 0) << music.err;
    EXPECT_NE(music.out.find("airmix analyze: " + (f / "tone.wav") + ", 48000 Hz, stereo, 5.00 s\n"), std::string::npos)
        << music.out;
    // The output covers both files in the order given, so the first hit belongs to the tone.
    EXPECT_NEAR(number_after(music.out, "loudness "), -23.0, 0.1) << music.out;
    EXPECT_NEAR(number_after(music.out, "level:         peak "), -23.0, 0.05) << music.out;
    // Counts the doubtful files in one output. Stepping `at` on by one after a hit keeps find from
    // returning the same place again.
    const auto doubts = [](const std::string& out) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = out.find("it does not look like an impulse response", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(doubts(music.out), 2u) << music.out;
    EXPECT_EQ(music.out.find("T30"), std::string::npos) << "no decay measures for music: " << music.out;

    const ToolRun response = airmix(f, {"analyze", f / "response.wav"});
    ASSERT_EQ(response.exit_code, 0) << response.err;
    // The counterpart of the check above: noise that decays once must not be doubted.
    EXPECT_EQ(doubts(response.out), 0u) << response.out;
    EXPECT_NE(response.out.find("  level:         peak "), std::string::npos) << response.out;
    EXPECT_NEAR(number_after(response.out, "T30 "), 0.8, 0.03) << response.out;

    // The table stays the measures' table; the doubt goes to stderr.
    const ToolRun table = airmix(f, {"analyze", "--table", f / "response.wav", f / "notes.wav"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    // rfind from position 0 can match only at the very start, so nothing may be printed ahead of
    // the table.
    EXPECT_EQ(table.out.rfind("| measure | response | notes |", 0), 0u) << table.out;
    // What plain analyze declines to measure of music the table leaves out
    // too: every measure of a response; the music's peak is kept.
    const auto cells = [&](const std::string& measure) {
        std::vector<std::string> found;
        // The newline and the bars tie the match to a whole row name, so "T30 (s)" does not hit
        // the octave T30 row.
        const std::size_t at = table.out.find("\n| " + measure + " | ");
        if (at == std::string::npos) return found;
        // Skips the newline, bar and space, three characters, and the name. What remains is like "
        // | 0.80 | n/a |".
        const std::size_t start = at + 3 + measure.size();
        std::istringstream line(table.out.substr(start, table.out.find('\n', start) - start));
        // Splitting at the bars gives a lone space first, which the size test drops, and then each
        // cell with a space on both sides, which substr takes off: "0.80" and "n/a".
        for (std::string cell; std::getline(line, cell, '|');)
            if (cell.size() > 2) found.push_back(cell.substr(1, cell.size() - 2));
        return found;
    };
    for (const char* measure : {"first arrival (ms)", "echo density, 100-140 ms (Gaussian = 1)", "T30 (s)",
                                "octave T30, 250 Hz -> 8 kHz (s)", "L/R correlation", "DC gain (dB)"}) {
        const auto row = cells(measure);
        // Stops here if the row is missing or has another shape, since both cells are indexed
        // next.
        ASSERT_EQ(row.size(), 2u) << measure << "\n" << table.out;
        EXPECT_NE(row[0], "n/a") << measure;
        EXPECT_EQ(row[1], "n/a") << measure;
    }
    EXPECT_NEAR(std::stod(cells("T30 (s)")[0]), 0.8, 0.03) << table.out;
    // The notes' loudest sample: 0.49 of full scale.
    EXPECT_NEAR(std::stod(cells("peak (dBFS)")[1]), -6.2, 0.1) << table.out;
    EXPECT_NE(table.out.find("\nn/a: not measured: the file does not look like an impulse response.\n"),
              std::string::npos)
        << table.out;
    // The whole of stderr is compared, so there is one note, for the notes and none for the
    // response. It says 0 dB because the pluck at 2.5 s falls in the last quarter of the 3 s and
    // is as loud as those before it.
    EXPECT_EQ(table.err, "airmix: note: " + (f / "notes.wav") +
                             " does not look like an impulse response: its last "
                             "quarter still comes within 0 dB of its loudest moment\n")
        << table.err;
}

TEST(Tool, ListsPresetsAndLibraries) {
    Folder f;
    const ToolRun p = airmix(f, {"presets"});
    EXPECT_EQ(p.exit_code, 0);
    for (const char* name : {"studio", "small-room", "hall-air", "wide-slap", "predelay", "damping"})
        EXPECT_NE(p.out.find(name), std::string::npos) << name;
    const ToolRun l = airmix(f, {"libraries"});
    EXPECT_EQ(l.exit_code, 0);
    // Depends on the machine that runs the test: its processor must be one for which auto picks a
    // gen3 library.
    EXPECT_NE(l.out.find("auto picks:     gen3/"), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find("cannot"), std::string::npos) << l.out;
}

}  // namespace
}  // namespace airmix_test
