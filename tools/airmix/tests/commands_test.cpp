// What a user types first: help, the version, mistyped names, the library
// listing, --quiet, and a copy of airmix away from its libraries.
#include "tool_fixture.h"

namespace airmix_test {
namespace {

TEST(Help, EveryCommandExplainsItselfBothWays) {
    Folder f;
    for (const char* command : {"render", "ir", "analyze", "demo", "presets", "libraries"}) {
        const ToolRun flag = airmix(f, {command, "--help"});
        EXPECT_EQ(flag.exit_code, 0) << command << ": " << flag.err;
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

TEST(Help, AMistypedNameGetsOneLineWithTheClosestOne) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    struct Case {
        std::vector<std::string> args;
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
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(f.entries(), std::vector<std::string>{"in.wav"});
}

TEST(Help, AWordBeginningWithADashIsAFileNameAfterTheEndOfOptions) {
    Folder f;
    write_audio(f / "in.wav", test_signal(500, 1, 48000), 1, 48000);
    Launch here;
    here.directory = f.path();
    const ToolRun r = airmix(f, {"render", "--quiet", "--", "in.wav", "-h.wav"}, here);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto names = f.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"-h.wav", "in.wav"}));
}

TEST(Libraries, TheListingHasHeadingsInPlainWords) {
    Folder f;
    const ToolRun r = airmix(f, {"libraries"});
    ASSERT_EQ(r.exit_code, 0);
    const auto heading = r.out.find("   library ");
    ASSERT_NE(heading, std::string::npos) << r.out;
    const std::string line = r.out.substr(heading, r.out.find('\n', heading) - heading);
    for (const char* word : {"arithmetic", "denormals", "denormal offset", "loads here"})
        EXPECT_NE(line.find(word), std::string::npos) << line;
    EXPECT_NE(r.out.find("gen1/K6"), std::string::npos);
    EXPECT_NE(r.out.find(" * gen3/"), std::string::npos) << r.out;
}

TEST(Quiet, PrintsNothingButWritesTheFile) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    for (std::vector<std::string> args : {std::vector<std::string>{"render", f / "in.wav", f / "out.wav", "--quiet"},
                                          {"ir", "--wav", f / "ir.wav", "--quiet"},
                                          {"demo", f / "demo.wav", "--quiet"}}) {
        const ToolRun r = airmix(f, args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_EQ(read_audio(f / "out.wav").info.channels, 2);
    EXPECT_EQ(read_audio(f / "ir.wav").info.channels, 2);
    EXPECT_EQ(read_audio(f / "demo.wav").info.channels, 2);
}

TEST(CopiedProgram, SaysWhereItLookedAndFindsTheLibrariesWhereItIsTold) {
    Folder f;
    write_audio(f / "in.wav", test_signal(2000, 2, 48000), 2, 48000);
    mkdir((f / "bin").c_str(), 0755);
    const std::string copy = f / "bin/airmix";
    // The program names its folder as the kernel resolves it.
    char* real = realpath(f.path().c_str(), nullptr);
    const std::string where = real;
    std::free(real);
    ASSERT_EQ(std::system(("cp '" AIRMIX_EXE "' '" + copy + "'").c_str()), 0);
    const std::string exe = AIRMIX_EXE;
    const std::string build = exe.substr(0, exe.rfind("/tools/"));

    const auto run_copy = [&](std::vector<std::string> args, std::vector<std::string> environment) {
        const std::string line = [&] {
            std::string l = "env -u AIRMIX_LIBRARY_DIR";
            for (const auto& e : environment) l += " '" + e + "'";
            l += " '" + copy + "'";
            for (const auto& a : args) l += " '" + a + "'";
            return l + " >'" + (f / "out.log") + "' 2>'" + (f / "err.log") + "'";
        }();
        const int status = std::system(line.c_str());
        ToolRun r{WEXITSTATUS(status), slurp(f / "out.log"), slurp(f / "err.log")};
        unlink((f / "out.log").c_str());
        unlink((f / "err.log").c_str());
        return r;
    };
    const ToolRun lost = run_copy({"render", f / "in.wav", f / "out.wav"}, {});
    EXPECT_EQ(lost.exit_code, 1);
    EXPECT_NE(lost.err.find("not found: there is no " + where + "/lib/gen3/"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("from airmix's folder " + where + "/bin)"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("--library-dir"), std::string::npos) << lost.err;

    const ToolRun told = run_copy({"render", f / "in.wav", f / "out.wav", "--library-dir", build}, {});
    EXPECT_EQ(told.exit_code, 0) << told.err;
    const ToolRun by_environment = run_copy({"render", f / "in.wav", f / "out2.wav"}, {"AIRMIX_LIBRARY_DIR=" + build});
    EXPECT_EQ(by_environment.exit_code, 0) << by_environment.err;
    EXPECT_TRUE(slurp(f / "out.wav") == slurp(f / "out2.wav"));
    const ToolRun listed = run_copy({"libraries"}, {"AIRMIX_LIBRARY_DIR=" + build});
    EXPECT_NE(listed.out.find("libraries in " + build + " (from AIRMIX_LIBRARY_DIR)"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace airmix_test
