// The airmix program run on real files in a scratch folder: what it
// prints, what it leaves behind.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "numeric/pi.h"
extern char** environ;

namespace airmix_test {

struct ToolRun {
    int exit_code;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Folder {
public:
    Folder() {
        std::string t = testing::TempDir() + "/airmix-test-XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        path_ = mkdtemp(name.data());
    }
    ~Folder() {
        chmod(path_.c_str(), 0755);
        std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const { return entries_of(path_); }
    static std::vector<std::string> entries_of(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

// How to start the program: what it reads on standard input, extra
// environment variables.
struct Launch {
    std::string stdin_path = "/dev/null";
    std::vector<std::string> environment{};
    std::string directory{};  // the program's working folder; the test's own when empty
};

// The program under test: the one built beside the suite, or another build
// of it named by AIRMIX_TEST_PROGRAM (to see a test fail on an older one).
inline const char* airmix_program() {
    const char* other = std::getenv("AIRMIX_TEST_PROGRAM");
    return other && *other ? other : AIRMIX_EXE;
}

inline pid_t spawn_airmix(const Folder& work, std::vector<std::string> args, const Launch& launch = {}) {
    const std::string out = work / ".stdout", err = work / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, launch.stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!launch.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
    args.insert(args.begin(), airmix_program());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings(launch.environment);
    for (char** e = environ; *e; ++e) env_strings.push_back(*e);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, airmix_program(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a spawned run and collects what it printed; a run killed by a
// signal gets 128 + the signal's number, as a shell reports it.
inline ToolRun finish_airmix(const Folder& work, pid_t pid) {
    const std::string out = work / ".stdout", err = work / ".stderr";
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

inline ToolRun airmix(const Folder& work, std::vector<std::string> args, const Launch& launch = {}) {
    return finish_airmix(work, spawn_airmix(work, std::move(args), launch));
}

// A short guitar-like test signal: decaying tones and clicks, deterministic.
inline std::vector<float> test_signal(int frames, int channels, double rate) {
    std::vector<float> x(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            const double t = i / rate;
            const double tone = std::sin(2 * air::k_pi * (196.0 + 50 * ch) * t) * std::exp(-3 * t);
            const double click = (i % 3001 == 17) ? 0.6 : 0.0;
            x[static_cast<std::size_t>(i) * channels + ch] = static_cast<float>(0.4 * tone + click);
        }
    return x;
}

inline void write_audio(const std::string& path, const std::vector<float>& x, int channels, int rate,
                        int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size() / channels));
    sf_close(f);
}

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;
};

// Reads until the end, so that a stream's header without a length (AU
// written to a pipe) reads too.
inline Audio read_audio(const std::string& path) {
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return a;
    std::vector<float> block(4096 * static_cast<std::size_t>(a.info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;)
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + n * a.info.channels);
    sf_close(f);
    return a;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// One line on stderr that names the problem, a non-zero exit, and nothing
// but the input files left in the folder.
inline void expect_clean_failure(const ToolRun& r, const std::string& said, const Folder& folder,
                                 const std::vector<std::string>& inputs) {
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("airmix: ", 0), 0u) << r.err;
    auto left = folder.entries();
    std::sort(left.begin(), left.end());
    auto want = inputs;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

}  // namespace airmix_test
