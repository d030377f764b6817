// Test signals and the reference render through the library the plugin's
// kernel comes from.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/loader.h"
#include "airhost/noise_sequence.h"
#include "plugin_host.h"

namespace air::lv2::test {

// A decaying noise burst on both channels (different on each), then
// silence, so that a render holds both the direct signal and the tail.
inline Stereo burst(double rate, double seconds = 0.6) {
    Stereo s(static_cast<std::size_t>(seconds * rate));
    host::NoiseSequence noise(0x2545F491u);
    const std::size_t burst_frames = static_cast<std::size_t>(0.15 * rate);
    for (std::size_t i = 0; i < burst_frames && i < s.frames(); ++i) {
        const float envelope = static_cast<float>(std::exp(-6.0 * double(i) / burst_frames));
        s.l[i] = envelope * noise.next_centred();
        s.r[i] = envelope * noise.next_centred();
    }
    return s;
}

// The same input through the library, in one call, with the blocks the
// designer makes for these settings (the input diffuser's and the kernel's).
inline Stereo library_render(const host::Settings& settings, double rate, const Stereo& in) {
    static host::Library library(AIR_KERNEL_LIBRARY);
    const host::Design d = host::design(settings, rate);
    const auto network = std::make_unique<host::Network>();
    network->reset();
    Stereo out(in.frames());
    network->run(library.proc(), d.c, d.second_block(), d.diffuser, in.l.data(), in.r.data(), out.l.data(),
                 out.r.data(), static_cast<int>(in.frames()));
    return out;
}

}  // namespace air::lv2::test
