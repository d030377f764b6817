// What a user types first: help, the version, mistyped names, the library
// listing, --quiet, and a copy of airmix away from its libraries.
#include "tool_fixture.h"

namespace airmix_test {
namespace {

// The text of `<command> --help` is the reference: `help <command>` and `<command> -h` must print
// exactly the same, so the three ways cannot drift apart.
TEST(Help, EveryCommandExplainsItselfBothWays) {
    Folder f;
    for (const char* command : {"render", "ir", "analyze", "demo", "presets", "libraries"}) {
        const ToolRun flag = airmix(f, {command, "--help"});
        EXPECT_EQ(flag.exit_code, 0) << command << ": " << flag.err;
        // Searching backwards from position 0 can match only at position 0, so a result of 0 means
        // that the text starts with the usage line; anything else gives npos.
        EXPECT_EQ(flag.out.rfind(std::string("usage: airmix ") + command, 0), 0u) << flag.out;
        EXPECT_EQ(airmix(f, {"help", command}).out, flag.out) << command;
        EXPECT_EQ(airmix(f, {command, "-h"}).out, flag.out) << command;
    }
    const ToolRun render = airmix(f, {"render", "--help"});
    for (const char* option : {"--gain", "--normalize", "--out-dir", "--format", "--library-dir", "--quiet"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
    const ToolRun version = airmix(f, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("airmix ") + AIRMIX_VERSION + "\n");
}

// A wrong word must give exit code 2 and a single line on standard error. The line carries a
// suggestion when a real name is close ('rendr' gives 'render'), and the known names when none is
// ('cathedral').
TEST(Help, AMistypedNameGetsOneLineWithTheClosestOne) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    struct Case {
        std::vector<std::string> args;
        // A fragment that the message must contain, not the whole message. "(known: studio" stops
        // after the first name, so presets added behind it do not break the test.
        std::string said;
    };
    const Case cases[] = {
        {{"rendr"}, "unknown command 'rendr'; did you mean 'render'?"},
        {{"presets2"}, "did you mean 'presets'?"},
        {{"help", "libraris"}, "did you mean 'libraries'?"},
        {{"render", f / "in.wav", f / "out.wav", "--preset", "studoi"},
         "unknown preset 'studoi'; did you mean 'studio'?"},
        {{"render", f / "in.wav", f / "out.wav", "--preset", "cathedral"}, "unknown preset 'cathedral' (known: studio"},
        {{"render", f / "in.wav", f / "out.wav", "--normalise"}, "did you mean '--normalize'?"},
        {{"ir", "--plto", "x.png"}, "did you mean '--plot'?"},
        {{"ir", "--set", "decya=1"}, "unknown setting 'decya'; did you mean 'decay'?"},
        {{"ir", "--set", "loudness=1"}, "unknown setting 'loudness' (known: "},
        {{"ir", "--gain", "3"}, "option --gain does not apply to ir"},
        {{"demo", "-x.wav"},
         "option -x.wav is not an option of demo; a file name that begins with '-' goes after '--'"},
        {{"demo", "-quiet"}, "option -quiet is not an option of demo; did you mean '--quiet'?"},
        {{"render", f / "in.wav", "-z", f / "out.wav"}, "option -z is not an option of render"},
        {{"analyze", "-p", "studio", f / "in.wav"}, "option -p (--preset) does not apply to analyze"},
    };
    // Run in the scratch folder, so that a word taken for a file name shows there.
    Launch here;
    here.directory = f.path();
    for (const Case& c : cases) {
        const ToolRun r = airmix(f, c.args, here);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // One newline means one message: a usage text printed after it would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Checked once after the loop, as the cases share one folder. Had "-x.wav" or "-z" been taken
    // for an output name, an entry besides in.wav would be left.
    EXPECT_EQ(f.entries(), std::vector<std::string>{"in.wav"});
}

TEST(Help, AWordBeginningWithADashIsAFileNameAfterTheEndOfOptions) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    Launch here;
    // The names must be given bare: joined to the folder's path, "-h.wav" would no longer begin
    // with a dash and the test would prove nothing. That is why the program has to run inside the
    // folder.
    here.directory = f.path();
    const ToolRun r = airmix(f, {"render", "--quiet", "--", "in.wav", "-h.wav"}, here);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto names = f.entries();
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"-h.wav", "in.wav"}));
}

// The short letters users expect, alone, grouped and with the value
// attached, do what the long names do.
TEST(ShortOptions, DoWhatTheLongNamesDo) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    // The render with long names is the reference that the short forms below are compared with.
    const ToolRun long_names = airmix(f, {"render", f / "in.wav", f / "long.wav", "--preset", "hall-air", "--set",
                                          "decay=1.5", "--set", "wet=-8", "--quiet"});
    ASSERT_EQ(long_names.exit_code, 0) << long_names.err;
    // In "-qphall-air" the q takes no value, so p follows in the same word and takes the rest,
    // "hall-air". "--set=decay=1.5" splits at the first '=' only, which leaves "decay=1.5" as the
    // value. "-swet=-8" shows that a negative number survives being attached.
    const std::vector<std::vector<std::string>> forms = {
        {"-p", "hall-air", "-s", "decay=1.5", "-s", "wet=-8", "-q"},
        {"-qphall-air", "-sdecay=1.5", "-s", "wet=-8"},
        {"--preset=hall-air", "--set=decay=1.5", "-swet=-8", "-q"},
    };
    for (const auto& form : forms) {
        // Each form overwrites the same short.wav, so the exit code matters as well: a failed
        // render could leave the previous form's file, which would still compare equal.
        std::vector<std::string> args = {"render", f / "in.wav", f / "short.wav"};
        args.insert(args.end(), form.begin(), form.end());
        const ToolRun r = airmix(f, args);
        EXPECT_EQ(r.exit_code, 0) << form[0] << ": " << r.err;
        // Each form contains q, so silence on both streams shows that it was recognised in that
        // position too.
        EXPECT_EQ(r.out + r.err, "") << form[0];
        // Compared as a bool, so that a mismatch does not print two whole audio files into the
        // test log.
        EXPECT_TRUE(slurp(f / "short.wav") == slurp(f / "long.wav")) << form[0];
    }
    mkdir((f / "out").c_str(), 0755);
    EXPECT_EQ(airmix(f, {"render", f / "in.wav", "-o", f / "out", "-q"}).exit_code, 0);
    // With -o the command line names no output file: the render takes the input's name inside the
    // given folder.
    EXPECT_EQ(Folder::entries_of(f / "out"), std::vector<std::string>{"in.wav"});
    EXPECT_EQ(airmix(f, {"ir", "-h"}).out.rfind("usage: airmix ir", 0), 0u);
}

// Whatever the command line gets wrong is exit code 2, before anything is
// read or written.
TEST(CommandLine, EveryMistakeIsExitTwoAndWritesNothing) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    // Needed for the second case, where only --out-dir is given. The refusal of float samples must
    // then follow from the input being FLAC, since no output name says so.
    write_audio(f / "in.flac", test_signal(500, 1, 48000), 1, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"render", f / "in.wav", f / "out.flac", "--format", "float"}, "FLAC cannot hold float samples"},
        {{"render", f / "in.flac", "--out-dir", f / "out", "--format", "float"}, "FLAC cannot hold float samples"},
        {{"render", f / "in.wav", f / "out.flac", "--type", "au"},
         "--type applies when OUT is - (standard output); the type of " + (f / "out.flac") +
             " comes from its extension"},
        {{"render", f / "in.wav", "--out-dir", f / "out", "--type", "flac"}, "--type applies when OUT is -"},
        {{"render", f / "in.wav", "-", "--type", "ogg"}, "unknown stream type 'ogg' (known: au, flac, wav, aiff)"},
        {{"render", f / "in.wav", f / "out.mp3"}, "unsupported output type '.mp3'"},
        {{"render", f / "in.wav", f / "in.wav"}, "it is the input file"},
        {{"render", "-", f / "out.wav", "--normalize"}, "--normalize reads the input twice"},
        {{"render", f / "in.wav", f / "out.wav", "--format", "pcm32"}, "unknown sample format 'pcm32'"},
        {{"render", f / "in.wav", f / "out.wav", "--block", "0"}, "--block wants a whole number from 1"},
        {{"render", f / "in.wav", f / "out.wav", "--jobs", "2"}, "--jobs applies with --out-dir"},
        {{"render", f / "in.wav", f / "out.wav", "--preset"}, "--preset needs a value"},
        {{"render", f / "in.wav", f / "out.wav", "--quiet=yes"}, "--quiet takes no value"},
        {{"render", f / "in.wav", f / "out.wav", "--library", "gen3/PENTIUM"}, "unknown library 'gen3/PENTIUM'"},
        {{"ir", "--rate", "4000"}, "--rate wants a whole number from 8000 to "},
        {{"ir", "--set", "decay=99"}, "decay"},
    };
    Launch here;
    // The folder inspected at the end is also the working directory, so a file written under a
    // bare name would be noticed too.
    here.directory = f.path();
    for (const Case& c : cases) {
        const ToolRun r = airmix(f, c.args, here);
        EXPECT_EQ(r.exit_code, 2) << c.said << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    auto left = f.entries();
    std::sort(left.begin(), left.end());
    // Only the two inputs may remain. Several cases name f / "out" for --out-dir, so this also
    // shows that the output folder is not created before the mistake is found.
    EXPECT_EQ(left, (std::vector<std::string>{"in.flac", "in.wav"}));
}

// A hint only for a name within a typing slip of a real one: a library's
// short name too; a different word gets none.
TEST(CommandLine, SuggestsOnlyWhatIsClose) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    struct Case {
        std::vector<std::string> args;
        std::string said;
        // Whether the message must contain "did you mean". It is kept apart from `said`, because a
        // search for a fragment would not notice an unwanted hint further along the line.
        bool hint;
    };
    // Close enough for a hint: a missing last character (PENTIUM for PENTIUM4), a missing
    // underscore, two swapped letters (--qiuet) and a shortened word (damp for damping).
    // "fastest", "room" and --reverb must get none.
    const Case cases[] = {
        {{"render", f / "in.wav", f / "out.wav", "--reverb", "1"}, "option --reverb is not an option of render", false},
        {{"render", f / "in.wav", f / "out.wav", "--library", "gen3/PENTIUM"},
         "unknown library 'gen3/PENTIUM'; did you mean 'gen3/PENTIUM4'?",
         true},
        {{"render", f / "in.wav", f / "out.wav", "--library", "gen2/GENERIC_MULTICORE"},
         "did you mean 'gen2/GENERIC_MULTI_CORE'?",
         true},
        {{"render", f / "in.wav", f / "out.wav", "--library", "fastest"},
         "unknown library 'fastest' (airmix libraries",
         false},
        {{"render", f / "in.wav", f / "out.wav", "--qiuet"}, "did you mean '--quiet'?", true},
        {{"render", f / "in.wav", f / "out.wav", "--preset", "room"}, "unknown preset 'room' (known: ", false},
        {{"ir", "--set", "damp=9000"}, "unknown setting 'damp'; did you mean 'damping'?", true},
    };
    for (const Case& c : cases) {
        const ToolRun r = airmix(f, c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Compares both ways: a missing hint fails, and so does one given where `hint` is false.
        EXPECT_EQ(r.err.find("did you mean") != std::string::npos, c.hint) << r.err;
    }
}

// A frequency the rate cannot carry leaves its filter flat: said, not hidden.
TEST(CommandLine, ASettingBeyondWhatTheRateCarriesIsNoted) {
    Folder f;
    // The limit quoted for 8000 Hz is 3600 Hz, that is 0.45 of the rate and a little below half of
    // it. Damping at 20000 lies beyond it and is noted; highcut at 3000 lies below and must not be
    // mentioned.
    const ToolRun low = airmix(f, {"ir", "--rate", "8000", "--set", "damping=20000", "--set", "highcut=3000"});
    ASSERT_EQ(low.exit_code, 0) << low.err;
    EXPECT_NE(low.out.find("note:      damping 20000 Hz is beyond what 8000 Hz carries (up to 3600 Hz): no damping"),
              std::string::npos)
        << low.out;
    EXPECT_EQ(low.out.find("highcut"), std::string::npos) << low.out;
    // The same damping without --rate must bring no note: it is the rate that decides, not the
    // value alone.
    const ToolRun high = airmix(f, {"ir", "--set", "damping=20000"});
    EXPECT_EQ(high.out.find("note:"), std::string::npos) << high.out;
    // A render is given no rate here; the limit has to come from the 8000 Hz of the input file.
    write_audio(f / "in8k.wav", test_signal(2000, 1, 8000), 1, 8000);
    const ToolRun render = airmix(f, {"render", f / "in8k.wav", f / "out.wav", "--set", "damping=20000"});
    EXPECT_NE(render.out.find("damping 20000 Hz is beyond what 8000 Hz carries"), std::string::npos) << render.out;
}

TEST(Libraries, TheListingHasHeadingsInPlainWords) {
    Folder f;
    const ToolRun r = airmix(f, {"libraries"});
    ASSERT_EQ(r.exit_code, 0);
    // Cuts out the heading row, from its first column to the end of the line, so that the words
    // below are found in the heading itself and not somewhere else in the listing.
    const auto heading = r.out.find("   library ");
    ASSERT_NE(heading, std::string::npos) << r.out;
    const std::string line = r.out.substr(heading, r.out.find('\n', heading) - heading);
    for (const char* word : {"arithmetic", "denormals", "denormal offset", "loads here"})
        EXPECT_NE(line.find(word), std::string::npos) << line;
    EXPECT_NE(r.out.find("gen1/K6"), std::string::npos);
    // One of the gen3 libraries must carry the star; which one is left open.
    EXPECT_NE(r.out.find(" * gen3/"), std::string::npos) << r.out;
}

TEST(Quiet, PrintsNothingButWritesTheFile) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    // Only the first list spells out its type. The element type of the braced list is deduced from
    // it, and the other two convert to that type.
    for (std::vector<std::string> args : {std::vector<std::string>{"render", f / "in.wav", f / "out.wav", "--quiet"},
                                          {"ir", "--wav", f / "ir.wav", "--quiet"},
                                          {"demo", f / "demo.wav", "--quiet"}}) {
        const ToolRun r = airmix(f, args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // With nothing printed, the files are the only proof that the commands did their work. Reading
    // them back shows that they are audio, not just that they exist.
    EXPECT_EQ(read_audio(f / "out.wav").info.channels, 2);
    EXPECT_EQ(read_audio(f / "ir.wav").info.channels, 2);
    EXPECT_EQ(read_audio(f / "demo.wav").info.channels, 2);
}

// Copies the program to a folder with no libraries around it, then runs it without a hint, with
// --library-dir and with the environment variable.
TEST(CopiedProgram, SaysWhereItLookedAndFindsTheLibrariesWhereItIsTold) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    mkdir((f / "bin").c_str(), 0755);
    const std::string copy = f / "bin/airmix";
    // The program names its folder as the kernel resolves it.
    char* real = realpath(f.path().c_str(), nullptr);
    const std::string where = real;
    // realpath with a null buffer allocates the result with malloc, so it is released with free,
    // after the string above has copied it.
    std::free(real);
    ASSERT_EQ(std::system(("cp '" AIRMIX_EXE "' '" + copy + "'").c_str()), 0);
    const std::string exe = AIRMIX_EXE;
    // The build folder is what stands before the last "/tools/": "/b/tools/airmix/airmix" would
    // give "/b".
    const std::string build = exe.substr(0, exe.rfind("/tools/"));

    // Runs the copy through the shell. `env -u` first drops any AIRMIX_LIBRARY_DIR that the tests
    // themselves were started with, which would otherwise help the run that must fail. Words are
    // wrapped in single quotes, so none may contain one.
    const auto run_copy = [&](std::vector<std::string> args, std::vector<std::string> environment) {
        const std::string line = [&] {
            std::string l = "env -u AIRMIX_LIBRARY_DIR";
            for (const auto& e : environment) l += " '" + e + "'";
            l += " '" + copy + "'";
            for (const auto& a : args) l += " '" + a + "'";
            return l + " >'" + (f / "out.log") + "' 2>'" + (f / "err.log") + "'";
        }();
        const int status = std::system(line.c_str());
        // The logs are read before they are removed, and removed so that the folder holds nothing
        // of this run when the next one starts.
        ToolRun r{WEXITSTATUS(status), slurp(f / "out.log"), slurp(f / "err.log")};
        unlink((f / "out.log").c_str());
        unlink((f / "err.log").c_str());
        return r;
    };
    // The command line is correct and only the libraries are missing, so the code is 1 and not 2.
    // The copy lives in <folder>/bin but must name <folder>/lib: it looks beside its own folder,
    // not in it.
    const ToolRun lost = run_copy({"render", f / "in.wav", f / "out.wav"}, {});
    EXPECT_EQ(lost.exit_code, 1);
    EXPECT_NE(lost.err.find("not found: there is no " + where + "/lib/GuitarAirMixer/gen3/"), std::string::npos)
        << lost.err;
    EXPECT_NE(lost.err.find("from airmix's folder " + where + "/bin)"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("--library-dir"), std::string::npos) << lost.err;

    const ToolRun told = run_copy({"render", f / "in.wav", f / "out.wav", "--library-dir", build}, {});
    EXPECT_EQ(told.exit_code, 0) << told.err;
    // The flag and the variable name the same folder, so the two renders must be identical byte
    // for byte.
    const ToolRun by_environment = run_copy({"render", f / "in.wav", f / "out2.wav"}, {"AIRMIX_LIBRARY_DIR=" + build});
    EXPECT_EQ(by_environment.exit_code, 0) << by_environment.err;
    EXPECT_TRUE(slurp(f / "out.wav") == slurp(f / "out2.wav"));
    const ToolRun listed = run_copy({"libraries"}, {"AIRMIX_LIBRARY_DIR=" + build});
    EXPECT_NE(listed.out.find("libraries in " + build + " (from AIRMIX_LIBRARY_DIR)"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace airmix_test
