// Several inputs in one command: every good file rendered as on its own,
// every bad one named, none stopping the others.
#include "tool_fixture.h"

namespace airmix_test {
namespace {

// Five inputs reach the renderer: a.wav, b.flac and c.ogg through the folder, broken.wav and
// single.wav by name. Only broken.wav should fail, and the four outputs are then compared with
// solo renders.
TEST(Batch, RendersFilesAndFoldersAndReportsWhatFailed) {
    Folder f;
    mkdir((f / "takes").c_str(), 0755);
    mkdir((f / "out").c_str(), 0755);
    write_audio(f / "takes/a.wav", test_signal(3000, 2, 48000), 2, 48000);
    write_audio(f / "takes/b.flac", test_signal(2500, 1, 44100), 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(f / "takes/c.ogg", test_signal(4000, 2, 48000), 2, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // Were this file picked up, the total in the summary checked below would be 6 instead of 5.
    std::ofstream(f / "takes/notes.txt") << "not audio, and not picked from the folder\n";
    std::ofstream(f / "broken.wav") << "not audio\n";
    write_audio(f / "single.wav", test_signal(1000, 1, 48000), 1, 48000);

    const ToolRun r =
        airmix(f, {"render", f / "takes", f / "broken.wav", f / "single.wav", "--out-dir", f / "out", "--jobs", "3"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("airmix: cannot read " + (f / "broken.wav") + ": not an audio file"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("airmix: 1 of 5 files failed; the other 4 were written to " + (f / "out")), std::string::npos)
        << r.err;
    // The solo renders go to a second folder, so they cannot overwrite or add to the batch's
    // results in f.
    Folder g;
    auto written = Folder::entries_of(f / "out");
    // Directory entries come back in no fixed order, so they are sorted before the comparison.
    std::sort(written.begin(), written.end());
    // The Ogg input comes out as c.wav, while the WAV and FLAC inputs keep their extensions. The
    // failed broken.wav must leave no entry here.
    EXPECT_EQ(written, (std::vector<std::string>{"a.wav", "b.flac", "c.wav", "single.wav"}));
    // The same bytes as each file rendered on its own.
    for (const auto& [in, out] : {std::pair{"takes/a.wav", "a.wav"}, std::pair{"takes/b.flac", "b.flac"},
                                  std::pair{"takes/c.ogg", "c.wav"}, std::pair{"single.wav", "single.wav"}}) {
        const std::string alone = g / out;
        // The run must succeed before the bytes are compared, because slurp returns an empty
        // string for a file it cannot open.
        ASSERT_EQ(airmix(g, {"render", f / in, alone}).exit_code, 0) << in;
        EXPECT_TRUE(slurp(alone) == slurp(f / (std::string("out/") + out))) << in;
    }
}

// The inputs sit in different folders but share a base name, so x/take.wav and y/take.wav both map
// to out/take.wav.
TEST(Batch, TwoInputsForOneOutputAreRefusedBeforeAnythingIsWritten) {
    Folder f;
    mkdir((f / "x").c_str(), 0755);
    mkdir((f / "y").c_str(), 0755);
    mkdir((f / "out").c_str(), 0755);
    write_audio(f / "x/take.wav", test_signal(1000, 2, 48000), 2, 48000);
    write_audio(f / "y/take.wav", test_signal(1000, 2, 48000), 2, 48000);
    const ToolRun r = airmix(f, {"render", f / "x/take.wav", f / "y/take.wav", "--out-dir", f / "out"});
    // A mistake of the command line: its exit code.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("two inputs would both be written to " + (f / "out/take.wav")), std::string::npos) << r.err;
    // The folder was made above, so an empty listing means that not even the first of the two
    // inputs was rendered.
    EXPECT_TRUE(Folder::entries_of(f / "out").empty());
}

// The folder and every folder above it that is missing, as mkdir -p makes them.
TEST(Batch, AMissingOutputFolderIsMadeAndSaidOnce) {
    Folder f;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) write_audio(f / name, test_signal(1000, 2, 48000), 2, 48000);
    // No two of these paths share a leading folder, so each round starts with its whole path
    // missing even though f is reused.
    for (const char* dir : {"new", "two/levels", "three/more/levels", "trailing/slash/"}) {
        const ToolRun r = airmix(f, {"render", f / "a.wav", f / "b.wav", f / "c.wav", "--out-dir", f / dir});
        EXPECT_EQ(r.exit_code, 0) << dir << ": " << r.err;
        const std::string said = "airmix: made the output folder " + (f / dir) + "\n";
        // Position 0 means the notice opens the standard output; searching again from position 1
        // then finds any repeat, such as one per input.
        EXPECT_EQ(r.out.find(said), 0u) << r.out;
        EXPECT_EQ(r.out.find(said, 1), std::string::npos) << r.out;
        auto written = Folder::entries_of(f / dir);
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"})) << dir;
    }
}

// An output folder that cannot be used is one error, however many files.
TEST(Batch, AnUnusableOutputFolderIsOneError) {
    Folder f;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) write_audio(f / name, test_signal(1000, 2, 48000), 2, 48000);
    std::ofstream(f / "file") << "a file, not a folder\n";
    struct Case {
        std::string dir, said;
    };
    for (const Case& c :
         {Case{f / "file", "the output folder " + (f / "file") + " exists and is not a folder"},
          Case{f / "file/below", "cannot make the output folder " + (f / "file/below") + ": Not a directory"}}) {
        const ToolRun r = airmix(f, {"render", f / "a.wav", f / "b.wav", f / "c.wav", "--out-dir", c.dir});
        EXPECT_EQ(r.exit_code, 1) << c.dir;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix check.
        EXPECT_EQ(r.err.rfind("airmix: " + c.said, 0), 0u) << r.err;
        // Three inputs with one newline show that the folder is reported once, not once per file.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A link in the output folder that leads to another input of the run
// would replace that input; that file fails, the others are written.
TEST(Batch, ALinkInTheOutputFolderNeverReplacesAnotherInput) {
    Folder f;
    mkdir((f / "in").c_str(), 0755);
    mkdir((f / "out").c_str(), 0755);
    write_audio(f / "in/a.wav", test_signal(1000, 2, 48000), 2, 48000);
    // This input differs from a.wav in length and channel count, so a render of a.wav written
    // through the link would change its bytes.
    write_audio(f / "in/b.wav", test_signal(1500, 1, 48000), 1, 48000);
    // The output for in/a.wav would be out/a.wav, and opening that name for writing would follow
    // the link into in/b.wav.
    ASSERT_EQ(symlink((f / "in/b.wav").c_str(), (f / "out/a.wav").c_str()), 0);
    const std::string b_before = slurp(f / "in/b.wav");
    const ToolRun r = airmix(f, {"render", f / "in", "--out-dir", f / "out"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("refusing to write " + (f / "out/a.wav") + ": it is " + (f / "in/b.wav") +
                         ", another input of this run"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(slurp(f / "in/b.wav") == b_before) << "the other input was replaced";
    // The mono input renders to stereo. read_audio leaves the channel count at 0 when a file
    // cannot be opened, so this also shows that b.wav was written despite the other failure.
    EXPECT_EQ(read_audio(f / "out/b.wav").info.channels, 2);
}

}  // namespace
}  // namespace airmix_test
