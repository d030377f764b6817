// The designer on a thread whose x87 control word is not the power-on one.
// On 32-bit x86 the C library's exp, pow, tan, sin and cos run on the x87
// unit, so a host's precision or rounding control would reach the block
// but for the environment the designer sets: every preset, at the ends of
// the rate range and between them, designs the same blocks (both networks'
// and the diffuser's), loop bound and tail rule as under the power-on control word, and every
// call hands the caller's control word back. Where the real-time
// interposer is linked in, the calls are watched too: setting and handing
// back the control word is no system call.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "airhost/design.h"
#include "airhost/tail.h"
#include "numeric/x87_environment.h"

#if defined(AIR_REALTIME_INTERPOSER)
#include "realtime_guard.h"
#endif

namespace air::host {
namespace {

constexpr std::uint16_t k_power_on = 0x037F;  // 64-bit precision, to nearest, every exception masked

struct Caller {
    const char* name;
    std::uint16_t control;
};

constexpr Caller k_callers[] = {
    {"24-bit precision", 0x007F},     {"53-bit precision", 0x027F},
    {"rounding down", 0x077F},        {"rounding up, 24-bit precision", 0x087F},
    {"rounding toward zero", 0x0F7F},
};

struct Designed {
    DesignReport report;
    Blocks blocks;
    LoopPeak peak;
    TailRule tail;
    // Calls after which the control word was not the caller's.
    std::string not_handed_back;
    const char* forbidden = nullptr;
};

Designed design_under(std::uint16_t control, const Settings& s, double rate) {
    const std::uint16_t saved = read_x87_control();
    write_x87_control(control);
    Designed d;
    const auto handed_back = [&](const char* call) {
        if (read_x87_control() != control) d.not_handed_back += std::string(call) + " ";
    };
    {
#if defined(AIR_REALTIME_INTERPOSER)
        const air::test::RealtimeGuard guard;
#endif
        d.report = design_into(s, rate, d.blocks);
        handed_back("design_into");
        d.peak = ring_loop_peak(d.blocks.c, k_max_loop_gain);
        handed_back("ring_loop_peak");
        d.tail = tail_rule(d.report, rate);
        handed_back("tail_rule");
#if defined(AIR_REALTIME_INTERPOSER)
        if (air::test::RealtimeGuard::available()) d.forbidden = guard.first_forbidden_call();
#endif
    }
    write_x87_control(saved);
    return d;
}

// The fields that differ, bit for bit; "" when none does.
std::string differences(const Designed& a, const Designed& b) {
    std::string found;
    const auto check = [&](const char* what, bool same) {
        if (!same) found += std::string(what) + " ";
    };
    const Blocks &x = a.blocks, &y = b.blocks;
    check("block", std::memcmp(&x.c, &y.c, sizeof x.c) == 0);
    check("second block", x.has_second == y.has_second && std::memcmp(&x.second, &y.second, sizeof x.second) == 0);
    check("diffuser", std::memcmp(&x.diffuser, &y.diffuser, sizeof x.diffuser) == 0);
    check("loop peak", std::bit_cast<std::uint64_t>(a.peak.at_least) == std::bit_cast<std::uint64_t>(b.peak.at_least));
    check("loop bound", std::bit_cast<std::uint64_t>(a.peak.at_most) == std::bit_cast<std::uint64_t>(b.peak.at_most));
    check("loop grid", a.peak.grid == b.peak.grid);
    check("tail floor", std::bit_cast<std::uint64_t>(a.tail.floor) == std::bit_cast<std::uint64_t>(b.tail.floor));
    check("tail frames", a.tail.limit == b.tail.limit && a.tail.hold == b.tail.hold && a.tail.fade == b.tail.fade);
    check("decay", std::bit_cast<std::uint64_t>(a.report.decay_s) == std::bit_cast<std::uint64_t>(b.report.decay_s));
    return found;
}

#if defined(AIR_REALTIME_INTERPOSER)
TEST(DesignerEnvironment, TheWatchSeesAnAllocationHere) {
    if (!air::test::RealtimeGuard::available()) GTEST_SKIP() << "the guard is not built under the sanitizers";
    const air::test::RealtimeGuard guard;
    std::string grown;
    grown.resize(1000);
    EXPECT_STREQ(guard.first_forbidden_call(), "malloc");
}
#endif

TEST(DesignerEnvironment, TheCallersX87ControlNeitherReachesTheDesignNorIsLost) {
    for (const auto& preset : presets())
        for (const double rate : {k_min_rate, 44100.0, 96000.0, k_max_rate}) {
            const Designed want = design_under(k_power_on, preset.settings, rate);
            ASSERT_EQ(want.report.status, DesignStatus::ok) << preset.name << " at " << rate;
            EXPECT_EQ(want.not_handed_back, "") << preset.name << " at " << rate;
            for (const Caller& caller : k_callers) {
                const Designed got = design_under(caller.control, preset.settings, rate);
                SCOPED_TRACE(std::string(preset.name) + " at " + std::to_string(rate) + " Hz, " + caller.name);
                EXPECT_EQ(differences(got, want), "");
                EXPECT_EQ(got.not_handed_back, "");
                EXPECT_EQ(got.forbidden, nullptr) << got.forbidden;
            }
        }
}

}  // namespace
}  // namespace air::host
