// Nothing left behind: a plot interrupted by a signal, a render stopped by
// the file-size limit, a demo with a bad output name.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tool_fixture.h"

namespace airmix_test {
namespace {

// A stand-in for gnuplot that starts the PNG the way gnuplot does, says
// its process id, and then draws for ever, so that a signal finds airmix
// waiting for it.
void write_slow_gnuplot(const Folder& bin, const std::string& started) {
    mkdir(bin.path().c_str(), 0755);
    std::ofstream s(bin / "gnuplot");
    s << "#!/bin/sh\n"
      << "out=$(sed -n 's/^set output \"\\(.*\\)\"$/\\1/p' \"$1\" | head -n 1)\n"
      << "printf 'partial' > \"$out\"\n"
      << "echo $$ > '" << started << "'\n"
      << "exec sleep 60\n";
    s.close();
    chmod((bin / "gnuplot").c_str(), 0755);
}

bool wait_for(const std::string& path) {
    for (int i = 0; i < 1000 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exists(path);
}

TEST(Interrupted, IrPlotLeavesNoFileNoFolderAndNoGnuplot) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Folder f, tmp, bin;
        const std::string started = f / "gnuplot-started";
        write_slow_gnuplot(bin, started);
        const char* path = std::getenv("PATH");
        const Launch launch{
            .environment = {"PATH=" + bin.path() + ":" + (path ? path : "/usr/bin:/bin"), "TMPDIR=" + tmp.path()}};
        const pid_t pid = spawn_airmix(f, {"ir", "--plot", f / "ir.png"}, launch);
        ASSERT_TRUE(wait_for(started));
        const pid_t gnuplot = std::stoi(slurp(started));
        EXPECT_FALSE(tmp.entries().empty()) << "the plot's folder should exist while gnuplot runs";
        kill(pid, sig);
        const ToolRun r = finish_airmix(f, pid);
        EXPECT_EQ(r.exit_code, 128 + sig) << r.err;
        unlink(started.c_str());
        EXPECT_TRUE(f.entries().empty()) << f.entries()[0];
        EXPECT_TRUE(tmp.entries().empty()) << tmp.entries()[0];
        // Reaped by airmix, so not even a zombie is left with that id.
        EXPECT_NE(kill(gnuplot, 0), 0) << "gnuplot " << gnuplot << " still runs";
    }
}

TEST(Interrupted, ARenderStoppedBySignalLeavesNoTemporaryFile) {
    Folder f;
    // Long enough to be mid-render when the signal comes, at block 1.
    write_audio(f / "in.wav", test_signal(48000 * 20, 2, 48000), 2, 48000);
    const pid_t pid = spawn_airmix(f, {"render", f / "in.wav", f / "out.wav", "--block", "1"});
    bool temporary_seen = false;
    for (int i = 0; i < 500 && !temporary_seen; ++i) {
        for (const auto& e : f.entries()) temporary_seen |= e.find(".airmix-") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(temporary_seen);
    kill(pid, SIGTERM);
    const ToolRun r = finish_airmix(f, pid);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(f.entries(), std::vector<std::string>{"in.wav"});
}

TEST(Leftovers, TheFileSizeLimitIsAClearErrorAndLeavesNoTemporaryFile) {
    Folder f;
    write_audio(f / "in.wav", test_signal(48000 * 2, 2, 48000), 2, 48000);
    // ulimit -f counts blocks of 512 bytes here: 100 KiB, below the output.
    const std::string line = "ulimit -f 200; exec '" AIRMIX_EXE "' render '" + (f / "in.wav") + "' '" +
                             (f / "out.wav") + "' 2>'" + (f / "log") + "' >/dev/null";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(f / "log"),
              "airmix: cannot write " + (f / "out.wav") + ": the file-size limit (ulimit -f) was reached\n");
    unlink((f / "log").c_str());
    EXPECT_EQ(f.entries(), std::vector<std::string>{"in.wav"});
}

TEST(Leftovers, DemoRefusesABadNameBeforeWritingAnything) {
    for (const char* name : {"noext", "take.mp3"}) {
        Folder f;
        expect_clean_failure(airmix(f, {"demo", f / name}), "unsupported output type", f, {});
    }
}

}  // namespace
}  // namespace airmix_test
