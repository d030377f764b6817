// render_file in this process: what it leaves open or allocated when it
// refuses an input (the sanitizer builds' leak check sees the memory).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "airhost/loader.h"
#include "airhost/render.h"

namespace air::host {
namespace {

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Writes 100 frames; sf_writef_float counts frames, not samples, so the buffer holds channels *
// 100 floats. The ASSERT leaves only this helper, not the calling test.
void write_silence(const std::string& path, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::vector<float> zeros(static_cast<std::size_t>(channels) * 100, 0.0f);
    sf_writef_float(f, zeros.data(), 100);
    sf_close(f);
}

TEST(RenderFile, ARefusedInputIsClosedAgain) {
    const Library library(library_path(3, "GENERIC_MULTI_CORE"));
    const std::string folder = testing::TempDir();
    struct Case {
        int channels, rate;
        const char* said;
    };
    // Each case breaks one limit alone: three channels at an ordinary rate, then mono at 4000 Hz.
    for (const Case& c : {Case{3, 48000, "it has 3 channels"}, Case{1, 4000, "its sample rate 4000 Hz"}}) {
        const std::string in = folder + "/refused-" + std::to_string(c.channels) + ".wav";
        write_silence(in, c.channels, c.rate);
        RenderOptions o;
        o.input = in;
        o.output = folder + "/refused-out.wav";
        o.proc = library.proc();
        // Counted after the library is loaded and the input written, so that neither shows up in
        // the difference.
        const int before = open_descriptors();
        // Three refusals add up: one descriptor left open by each would give before + 3.
        for (int round = 0; round < 3; ++round) {
            try {
                render_file(o);
                ADD_FAILURE() << in << " was rendered";
            } catch (const RenderError& e) {
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(open_descriptors(), before) << c.said;
        // A refusal must leave nothing at the output path either.
        EXPECT_NE(access(o.output.c_str(), F_OK), 0);
        unlink(in.c_str());
    }
}

}  // namespace
}  // namespace air::host
