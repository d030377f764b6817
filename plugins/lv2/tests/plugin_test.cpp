// The plugin as hosts drive it, through its real binary: the sound of the
// library it comes from, whatever the host's blocks, buffers and call order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "airhost/engine.h"
#include "signals.h"

namespace air::lv2::test {
namespace {

constexpr double k_rate = 48000;

// Fixed settings sound exactly as the library renders them, for every
// preset in either quality and any host block size: the plugin hands the
// kernel its blocks whole or in chunks, and the kernel's splitting is
// exact.
TEST(PluginSound, EqualsTheLibraryBitForBitAtEveryBlockSize) {
    const Stereo in = burst(k_rate);
    for (const auto& preset : host::presets())
        for (const double quality : {1.0, 0.0}) {
            host::Settings s = preset.settings;
            s.quality = quality;
            const Stereo expected = library_render(s, k_rate, in);
            for (std::size_t block : {1, 7, 64, 333, 4096, 8192}) {
                PluginHost host(k_rate);
                host.set_settings(s);
                const Stereo out = host.render(in, block);
                EXPECT_EQ(first_difference(out, expected), -1)
                    << preset.name << ", quality " << quality << ", blocks of " << block;
            }
        }
}

TEST(PluginSound, EqualsTheLibraryAtEverySupportedRate) {
    for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0}) {
        const Stereo in = burst(rate, 0.3);
        PluginHost host(rate);
        const Stereo out = host.render(in, 512);
        EXPECT_EQ(first_difference(out, library_render(host::Settings{}, rate, in)), -1) << rate << " Hz";
    }
}

// One NaN, infinite or absurdly large input sample is silence to the
// engine: the output is finite and, from the next sample on, what the same
// input with that sample at 0 gives, bit for bit.
TEST(PluginSound, OneBadSampleIsSilenceAndTheAmbienceCarriesOn) {
    const Stereo clean = burst(k_rate);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        Stereo in = clean, zeroed = clean;
        in.l[2000] = bad;
        zeroed.l[2000] = 0;
        PluginHost host(k_rate), reference(k_rate);
        const Stereo out = host.render(in, 64);
        EXPECT_TRUE(all_finite(out)) << bad;
        EXPECT_EQ(first_difference(out, reference.render(zeroed, 64)), -1) << bad;
    }
}

// A quiet input whose samples are subnormal or nearly so, through studio
// (its diffuser on): the dry signal is formed under the kernel's flush
// modes, so not one output sample is subnormal, whatever the host's modes.
TEST(PluginSound, QuietInputGivesNoSubnormalOutput) {
    Stereo in(static_cast<std::size_t>(k_rate));
    host::NoiseSequence noise(0x7F4A7C15u);
    for (std::size_t i = 0; i < in.frames(); ++i) {
        const float scale = i % 2 == 0 ? 0x1p-131f : 0x1p-118f;
        in.l[i] = scale * noise.next_centred();
        in.r[i] = scale * noise.next_centred();
    }
    PluginHost host(k_rate);
    host.set_settings(host::find_preset("studio").settings);
    const Stereo out = host.render(in, 256);
    std::size_t subnormal = 0;
    for (std::size_t i = 0; i < out.frames(); ++i)
        subnormal += (std::fpclassify(out.l[i]) == FP_SUBNORMAL) + (std::fpclassify(out.r[i]) == FP_SUBNORMAL);
    EXPECT_EQ(subnormal, 0u);
}

TEST(PluginSound, RefusesRatesTheDesignerCannotServe) {
    const LV2_Descriptor* d = plugin_descriptor();
    for (double rate : {0.0, 7999.0, 384001.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(d->instantiate(d, rate, AIR_LV2_BUNDLE "/", nullptr), nullptr) << rate;
}

// Hosts call run() with 0 frames, process in place and reconnect buffers
// between runs; none of it may change a sample.
TEST(PluginHosting, ZeroFrameRunsInPlaceBuffersAndReconnectionChangeNothing) {
    const Stereo in = burst(k_rate, 0.3);
    const Stereo expected = library_render(host::Settings{}, k_rate, in);

    PluginHost zero_runs(k_rate);
    Stereo out(in.frames());
    for (std::size_t at = 0; at < in.frames(); at += 100) {
        zero_runs.connect_audio(&in.l[at], &in.r[at], &out.l[at], &out.r[at]);
        zero_runs.run(0);
        zero_runs.run(static_cast<std::uint32_t>(std::min<std::size_t>(100, in.frames() - at)));
        zero_runs.run(0);
    }
    EXPECT_EQ(first_difference(out, expected), -1) << "with 0-frame runs";

    PluginHost in_place(k_rate);
    Stereo buffer = in;
    for (std::size_t at = 0; at < buffer.frames(); at += 333) {
        in_place.connect_audio(&buffer.l[at], &buffer.r[at], &buffer.l[at], &buffer.r[at]);
        in_place.run(static_cast<std::uint32_t>(std::min<std::size_t>(333, buffer.frames() - at)));
    }
    EXPECT_EQ(first_difference(buffer, expected), -1) << "in place";
}

TEST(PluginHosting, UnconnectedControlsKeepTheirDefaults) {
    const Stereo in = burst(k_rate, 0.3);
    PluginHost host(k_rate);
    host.disconnect_controls();
    EXPECT_EQ(first_difference(host.render(in, 256), library_render(host::Settings{}, k_rate, in)), -1);
}

// A value past either end is clamped, infinities too, so -inf turns a level
// off; a NaN leaves the setting at its default.
TEST(PluginHosting, ControlsPastTheirRangesAreClampedAndNaNIsTheDefault) {
    constexpr float k_inf = std::numeric_limits<float>::infinity();
    constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
    enum class Becomes { top, bottom, off, default_value };
    struct Case {
        const char* setting;
        float control;
        Becomes becomes;
    };
    const Case cases[] = {
        {"size", 1e9f, Becomes::top},        {"size", k_inf, Becomes::top},
        {"size", -k_inf, Becomes::bottom},   {"decay", k_nan, Becomes::default_value},
        {"wet", k_inf, Becomes::top},        {"wet", -k_inf, Becomes::off},
        {"wet", -1e9f, Becomes::off},        {"wet", k_nan, Becomes::default_value},
        {"dry", -k_inf, Becomes::off},       {"dry", k_inf, Becomes::top},
        {"lowcut", -k_inf, Becomes::bottom}, {"highcut", k_inf, Becomes::top},
    };
    const Stereo in = burst(k_rate, 0.3);
    for (const Case& c : cases) {
        const host::SettingInfo* info = host::find_setting(c.setting);
        ASSERT_NE(info, nullptr) << c.setting;
        host::Settings expected;
        double& value = expected.*(info->field);
        switch (c.becomes) {
            case Becomes::top:
                value = info->max;
                break;
            case Becomes::bottom:
                value = info->min;
                break;
            case Becomes::off:
                value = -std::numeric_limits<double>::infinity();
                break;
            case Becomes::default_value:
                break;
        }
        PluginHost host(k_rate);
        host.setting_control(*info) = c.control;
        EXPECT_EQ(first_difference(host.render(in, 256), library_render(expected, k_rate, in)), -1)
            << c.setting << " = " << c.control;
    }
}

// activate() starts the tail again from silence, as often as the host
// likes; deactivate() between them is optional.
TEST(PluginHosting, EveryActivateStartsFromSilence) {
    const Stereo in = burst(k_rate, 0.3);
    const Stereo expected = library_render(host::Settings{}, k_rate, in);
    PluginHost host(k_rate);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(first_difference(host.render(in, 64), expected), -1) << "round " << round;
        if (round == 1) host.deactivate();
        host.activate();
    }
}

TEST(PluginBypass, DisabledFromTheStartPassesTheInputUntouched) {
    const Stereo in = burst(k_rate, 0.3);
    PluginHost host(k_rate);
    host.control(k_port_enabled) = 0.0f;
    EXPECT_TRUE(same_bits(host.render(in, 256), in));
}

// lv2:enabled processes above 0 and bypasses at 0 or below; a NaN is its
// default, on.
TEST(PluginBypass, EnabledIsOnAboveZeroAndForNaN) {
    const Stereo in = burst(k_rate, 0.3);
    const Stereo processed = library_render(host::Settings{}, k_rate, in);
    const struct {
        float control;
        bool on;
    } cases[] = {{1, true},
                 {0.25f, true},
                 {std::numeric_limits<float>::infinity(), true},
                 {std::numeric_limits<float>::quiet_NaN(), true},
                 {0, false},
                 {-1, false},
                 {-std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) {
        PluginHost host(k_rate);
        host.control(k_port_enabled) = c.control;
        EXPECT_TRUE(same_bits(host.render(in, 256), c.on ? processed : in)) << "enabled = " << c.control;
    }
}

// Switched off while running: after the crossfade the output is the input
// itself; switched on again, the ambience returns without a jump.
TEST(PluginBypass, CrossfadesToTheInputAndBack) {
    const double seconds = 1.0;
    Stereo in(static_cast<std::size_t>(seconds * k_rate));
    for (std::size_t i = 0; i < in.frames(); ++i) in.l[i] = in.r[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
    const std::size_t off_at = 9600, on_at = 28800;
    PluginHost host(k_rate);
    const Stereo out = host.render(in, 64, [&](std::size_t at) {
        if (at == off_at) host.control(k_port_enabled) = 0.0f;
        if (at == on_at) host.control(k_port_enabled) = 1.0f;
    });
    ASSERT_TRUE(all_finite(out));
    const std::size_t fade = static_cast<std::size_t>(host::Engine::k_bypass_s * k_rate);
    for (std::size_t i = off_at + fade; i < on_at; ++i) ASSERT_EQ(out.l[i], in.l[i]) << "frame " << i;
    float largest_step = 0;
    for (std::size_t i = off_at - 64; i < on_at + 4 * fade; ++i)
        largest_step = std::max(largest_step, std::fabs(out.l[i + 1] - out.l[i]));
    // The input itself moves by at most 0.5 * 0.05 a frame.
    EXPECT_LT(largest_step, 0.05f);
    bool differs_again = false;
    for (std::size_t i = on_at + 2 * fade; i < out.frames(); ++i) differs_again |= out.l[i] != in.l[i];
    EXPECT_TRUE(differs_again) << "the ambience did not come back";
}

// With the trails control on, lv2:enabled at 0 lets the tail ring out over
// the input: a note, then silence with the bypass, gives what the plugin
// left on gives until the tail ends, then the input; off, the tail is cut.
TEST(PluginBypass, TrailsLetTheTailRingOut) {
    const Stereo in = burst(k_rate, 2.0);
    const std::size_t off_at = static_cast<std::size_t>(0.2 * k_rate);
    const std::size_t fade = static_cast<std::size_t>(host::Engine::k_bypass_s * k_rate);
    const host::SettingInfo* trails = host::find_setting("trails");
    ASSERT_NE(trails, nullptr);
    PluginHost on_host(k_rate);
    on_host.setting_control(*trails) = 1.0f;
    const Stereo on = on_host.render(in, 64);
    for (const float control : {0.0f, 1.0f}) {
        PluginHost host(k_rate);
        host.setting_control(*trails) = control;
        const Stereo out = host.render(in, 64, [&](std::size_t at) {
            if (at == off_at) host.control(k_port_enabled) = 0.0f;
        });
        double tail = 0;
        for (std::size_t i = off_at + fade; i < off_at + fade + 4800; ++i)
            tail = std::max(tail, double(std::fabs(out.l[i])));
        if (control > 0) {
            EXPECT_GT(tail, 1e-3);
            // The same as left on, up to where the tail ended; the input from there.
            const long end = first_difference(out, on);
            ASSERT_GT(end, static_cast<long>(off_at + fade + 4800));
            for (std::size_t i = static_cast<std::size_t>(end); i < in.frames(); ++i)
                ASSERT_TRUE(out.l[i] == in.l[i] && out.r[i] == in.r[i]) << i;
        } else {
            EXPECT_EQ(tail, 0.0);
        }
    }
}

}  // namespace
}  // namespace air::lv2::test
