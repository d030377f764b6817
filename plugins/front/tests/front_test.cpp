#include "airplugin/front.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace air::plugin {
namespace {

constexpr double k_rate = 48000;
constexpr float k_inf = std::numeric_limits<float>::infinity();

std::uint32_t row_of(const char* name) {
    const auto table = host::setting_table();
    for (std::uint32_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].name, name) == 0) return i;
    ADD_FAILURE() << "no setting " << name;
    return 0;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whatever a host sends, the parameter reads back as a value of its range,
// and the setting is what the value means: NaN the default, past either end
// (infinities too) the end, the bottom "off" where the setting has it, and
// a float inside the range the decimal it was typed as.
TEST(FrontParameters, HoldAValueOfTheirRangeAndPlayWhatItMeans) {
    const host::Settings defaults;
    const auto table = host::setting_table();
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        const auto& info = table[i];
        const double off = -std::numeric_limits<double>::infinity();
        const double bottom = info.allows_off ? off : info.min;
        // A decimal inside the range, of one decimal place.
        const double inside = std::nearbyint((info.min + 0.3 * (info.max - info.min)) * 10) / 10;
        const double inside_setting = info.is_switch ? (inside > 0 ? info.max : info.min)
                                      : info.choices ? std::nearbyint(inside)
                                                     : inside;
        struct Case {
            float sent;
            double setting;
        };
        const Case cases[] = {
            {std::numeric_limits<float>::quiet_NaN(), defaults.*(info.field)},
            {k_inf, info.max},
            {1e30f, info.max},
            {static_cast<float>(info.max + 1), info.max},
            {static_cast<float>(info.max), info.max},
            {-k_inf, bottom},
            {-1e30f, bottom},
            {static_cast<float>(info.min - 1), bottom},
            {static_cast<float>(info.min), bottom},
            {static_cast<float>(inside), inside_setting},
        };
        for (const Case& c : cases) {
            Front front(&GuitarAirMixerProc);
            front.set_parameter(i, c.sent);
            const float held = front.parameter(i);
            EXPECT_TRUE(held >= static_cast<float>(info.min) && held <= static_cast<float>(info.max))
                << info.name << " sent " << c.sent << " holds " << held;
            EXPECT_TRUE(same(front.settings().*(info.field), c.setting))
                << info.name << " sent " << c.sent << " plays " << front.settings().*(info.field) << ", not "
                << c.setting;
        }
    }
    // Past the table: ignored, and it reads 0.
    Front front(&GuitarAirMixerProc);
    front.set_parameter(setting_count(), 1.0f);
    EXPECT_EQ(front.parameter(setting_count()), 0.0f);
}

// A preset sets every setting but the switches, which stay as the player
// set them; an index past the table changes nothing.
TEST(FrontPresets, SetEverySettingButTheSwitches) {
    const std::uint32_t trails = row_of("trails");
    const auto table = host::setting_table();
    for (std::uint32_t p = 0; p < host::presets().size(); ++p) {
        Front front(&GuitarAirMixerProc);
        front.set_parameter(trails, 1.0f);
        front.load_preset(p);
        const host::Settings s = front.settings();
        const host::Settings& preset = host::presets()[p].settings;
        for (const auto& info : table) {
            const double expected = info.is_switch ? info.max : preset.*(info.field);
            EXPECT_TRUE(same(s.*(info.field), expected)) << host::presets()[p].name << " " << info.name;
        }
    }
    Front front(&GuitarAirMixerProc);
    front.set_parameter(row_of("decay"), 2.0f);
    front.load_preset(static_cast<std::uint32_t>(host::presets().size()));
    EXPECT_EQ(front.settings().decay_s, 2.0);
}

// The tail follows the settings; a format is told once that it changed,
// after the first block that took new settings, until the tail is read
// again. The first block after reset() starts the engine, which is no
// change.
TEST(FrontTail, FollowsTheSettingsAndIsNoticedOnceUntilRead) {
    Front front(&GuitarAirMixerProc);
    const std::uint32_t decay = row_of("decay");
    // Asked before the engine exists, at the rate the host will set.
    const std::uint32_t short_tail = front.tail_frames(k_rate);
    EXPECT_GT(short_tail, 0u);
    ASSERT_TRUE(front.prepare(k_rate));
    front.reset();
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    const auto block = [&] { return front.process(l.data(), r.data(), l.data(), r.data(), 256); };
    front.set_parameter(decay, 3.0f);
    EXPECT_FALSE(block()) << "the start is no change";
    front.set_parameter(decay, 4.0f);
    EXPECT_TRUE(block());
    front.set_parameter(decay, 5.0f);
    EXPECT_FALSE(block()) << "told again before the tail was read";
    EXPECT_FALSE(block()) << "told without a change";
    const std::uint32_t long_tail = front.tail_frames(k_rate);
    EXPECT_GT(long_tail, short_tail);
    front.set_parameter(decay, 5.0f);
    EXPECT_FALSE(block()) << "the same value again is no change";
    front.set_parameter(decay, 1.0f);
    EXPECT_TRUE(block());
    EXPECT_LT(front.tail_frames(k_rate), long_tail);
}

// At a rate the designer refuses there is no engine and no tail: the input
// passes unchanged (a null input as silence), and the front is ready
// again once the rate is one it serves.
TEST(FrontRate, ARefusedRatePassesTheInputThrough) {
    Front front(&GuitarAirMixerProc);
    const double refused = 1000;
    ASSERT_FALSE(host::Engine::rate_supported(refused));
    EXPECT_FALSE(front.prepare(refused));
    EXPECT_EQ(front.tail_frames(refused), 0u);
    front.reset();
    std::vector<float> in(64), out0(64, 7.0f), out1(64, 7.0f);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.01f * static_cast<float>(i) - 0.3f;
    EXPECT_FALSE(front.process(in.data(), nullptr, out0.data(), out1.data(), 64));
    EXPECT_EQ(out0, in);
    EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
    EXPECT_TRUE(front.prepare(k_rate));
    EXPECT_TRUE(front.prepared());
}

}  // namespace
}  // namespace air::plugin
