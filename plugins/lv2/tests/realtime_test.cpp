// run() makes no allocation, lock, sleep, I/O or system call, whatever the
// host does. The executable carries the real-time interposer; every run()
// below is watched by it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "realtime_guard.h"
#include "signals.h"

namespace air::lv2::test {
namespace {

struct Watcher {
    void watch(int on) const { air_rt_watch(on); }
    const char* first() const { return air_rt_first_forbidden(); }
    bool loaded() const { return air::test::RealtimeGuard::available(); }
};

// The watch itself: without it every other test here would pass for
// nothing.
TEST(RealtimeWatch, CatchesAnAllocationAndALock) {
    Watcher w;
    ASSERT_TRUE(w.loaded()) << "the interposer is not built here";
    void* (*volatile allocate)(std::size_t) = std::malloc;
    w.watch(1);
    void* p = allocate(16);
    w.watch(0);
    std::free(p);
    EXPECT_STREQ(w.first(), "malloc");

    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    w.watch(1);
    pthread_mutex_lock(&m);
    w.watch(0);
    pthread_mutex_unlock(&m);
    EXPECT_STREQ(w.first(), "pthread_mutex_lock");
}

// One long session of everything a host may do between and inside runs:
// block sizes from 0 to 8192, in-place buffers, controls moving every few
// blocks (levels, layout, faster than the crossfades, out of range, NaN),
// bypass on and off, controls disconnected.
void play_session(double rate) {
    Watcher w;
    ASSERT_TRUE(w.loaded()) << "the interposer is not built here";
    const std::size_t sizes[] = {0, 1, 7, 64, 333, 4096, 8192, 64, 256, 1000, 2, 513};
    std::size_t longest = 0;
    for (std::size_t s : sizes) longest = std::max(longest, s);
    Stereo in = burst(rate, 0.5);
    Stereo buffer(longest), out(longest);
    const auto table = host::setting_table();

    PluginHost host(rate);
    for (int block = 0; block < 400; ++block) {
        const std::size_t n = sizes[block % std::size(sizes)];
        for (std::size_t i = 0; i < n; ++i) {
            buffer.l[i] = in.l[(block * 97 + i) % in.frames()];
            buffer.r[i] = in.r[(block * 89 + i) % in.frames()];
        }
        const auto& info = table[block % table.size()];
        float& control = host.setting_control(info);
        switch (block % 9) {
            case 1:
                control = static_cast<float>(info.min + (info.max - info.min) * ((block * 37) % 100) / 100.0);
                break;
            case 2:
                control = static_cast<float>(info.max);
                break;
            case 3:
                control = std::numeric_limits<float>::quiet_NaN();
                break;
            case 4:
                control = 1e30f;
                break;
            case 5:
                host.control(k_port_enabled) = block % 2 ? 0.0f : 1.0f;
                break;
            case 6:
                host.disconnect_controls();
                break;
            case 7:
                host.connect_controls();
                break;
            default:
                break;
        }
        if (block % 3 == 0)
            host.connect_audio(buffer.l.data(), buffer.r.data(), buffer.l.data(), buffer.r.data());
        else
            host.connect_audio(buffer.l.data(), buffer.r.data(), out.l.data(), out.r.data());
        w.watch(1);
        host.run(static_cast<std::uint32_t>(n));
        w.watch(0);
        ASSERT_EQ(w.first(), nullptr) << "run() called " << w.first() << " in block " << block << " (" << n
                                      << " frames at " << rate << " Hz)";
        if (block == 200) host.activate();
    }
}

TEST(RealtimeRun, NoForbiddenCallInAnyRun) {
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) play_session(rate);
}

}  // namespace
}  // namespace air::lv2::test
