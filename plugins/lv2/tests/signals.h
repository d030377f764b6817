// Test signals and the reference render through the library the plugin's
// kernel comes from.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "airhost/design.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "plugin_host.h"

namespace air::lv2::test {

// A decaying noise burst on both channels (different on each), then
// silence, so that a render holds both the direct signal and the tail.
inline Stereo burst(double rate, double seconds = 0.6) {
    Stereo s(static_cast<std::size_t>(seconds * rate));
    std::uint32_t x = 0x2545F491u;
    const std::size_t burst_frames = static_cast<std::size_t>(0.15 * rate);
    for (std::size_t i = 0; i < burst_frames && i < s.frames(); ++i) {
        const float envelope = static_cast<float>(std::exp(-6.0 * double(i) / burst_frames));
        x = x * 1664525u + 1013904223u;
        s.l[i] = envelope * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
        x = x * 1664525u + 1013904223u;
        s.r[i] = envelope * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
    }
    return s;
}

// The same input through the library, in one call, with the block the
// designer makes for these settings.
inline Stereo library_render(const host::Settings& settings, double rate, const Stereo& in) {
    static host::Library library(AIR_KERNEL_LIBRARY);
    const host::Design d = host::design(settings, rate);
    host::Instance instance;
    Stereo out(in.frames());
    instance.process(library.proc(), d.c, in.l.data(), 1, in.r.data(), 1, out.l.data(), 1, out.r.data(), 1,
                     static_cast<int>(in.frames()));
    return out;
}

inline bool same_bits(const Stereo& a, const Stereo& b) {
    return a.frames() == b.frames() && std::memcmp(a.l.data(), b.l.data(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), a.frames() * sizeof(float)) == 0;
}

// The first frame where two renders differ, or -1.
inline long first_difference(const Stereo& a, const Stereo& b) {
    for (std::size_t i = 0; i < std::min(a.frames(), b.frames()); ++i)
        if (std::memcmp(&a.l[i], &b.l[i], 4) != 0 || std::memcmp(&a.r[i], &b.r[i], 4) != 0) return long(i);
    return a.frames() == b.frames() ? -1 : long(std::min(a.frames(), b.frames()));
}

inline bool all_finite(const Stereo& s) {
    for (std::size_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i])) return false;
    return true;
}

}  // namespace air::lv2::test
