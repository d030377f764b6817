// design_into(): the designer a real-time thread calls. It reports bad
// input as a status, leaves the caller's blocks alone then, agrees with the
// tools' design() bit for bit, and makes no allocation, lock or system call;
// nor does the loop's bound over frequency.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "airhost/design.h"
#include "realtime_guard.h"

namespace air::host {
namespace {

using air::test::RealtimeGuard;

// Sets every byte through a void pointer, padding included, so the result has a known pattern that
// a later byte comparison can rely on.
Blocks filled(unsigned char byte) {
    Blocks b;
    std::memset(static_cast<void*>(&b), byte, sizeof b);
    return b;
}

// Compares whole objects byte for byte, so a change to a single field anywhere in the blocks makes
// it false.
bool same_bytes(const Blocks& a, const Blocks& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DesignInto, TheGuardSeesAllocationsLocksAndSystemCalls) {
    // The sanitizers own the allocator; the plain build runs this.
    if (!RealtimeGuard::available()) GTEST_SKIP() << "the guard is not built under the sanitizers";
    {
        RealtimeGuard guard;
        // The guard is built before the vector, so the allocation for the 100 ints happens while
        // it is watching.
        std::vector<int> v(100);
        EXPECT_STREQ(guard.first_forbidden_call(), "malloc");
    }
    {
        // The mutex is made before the guard, and the name is read after unlock() as well; the
        // guard must still report the lock, because it keeps the first call it saw.
        std::mutex m;
        RealtimeGuard guard;
        m.lock();
        m.unlock();
        EXPECT_STREQ(guard.first_forbidden_call(), "pthread_mutex_lock");
    }
    {
        RealtimeGuard guard;
        EXPECT_EQ(guard.first_forbidden_call(), nullptr);
        // A write of zero bytes prints nothing and returns 0, yet it still goes through write(),
        // which is enough for the guard to record it.
        EXPECT_EQ(::write(2, "", 0), 0);
        EXPECT_STREQ(guard.first_forbidden_call(), "write");
    }
}

TEST(DesignInto, MakesNoAllocationLockOrSystemCall) {
    // The sanitizers own the allocator; the plain build runs this.
    if (!RealtimeGuard::available()) GTEST_SKIP() << "the guard is not built under the sanitizers";
    Settings bad;
    // A negative decay is refused at every rate, so the path that returns early on a bad setting
    // runs under the guard too.
    bad.decay_s = -1;
    // The last rate, 1000 Hz, lies below k_min_rate, so there even the good presets take the path
    // that refuses the rate.
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 1000.0}) {
        for (const auto& p : presets()) {
            Blocks b;
            RealtimeGuard guard;
            const DesignReport r = design_into(p.settings, rate, b);
            const DesignReport r_bad = design_into(bad, rate, b);
            // The name is fetched before the checks because a failing check builds its message in
            // allocated strings while the guard is still alive. The streamed text is evaluated
            // only on failure, so a null name is never printed.
            const char* call = guard.first_forbidden_call();
            EXPECT_EQ(call, nullptr) << p.name << " at " << rate << " Hz called " << call;
            EXPECT_EQ(r.status == DesignStatus::ok, rate >= k_min_rate);
            EXPECT_NE(r_bad.status, DesignStatus::ok);
        }
    }
}

// The loop's bound over frequency, which a real-time thread may call to
// check a block it made, neither allocates nor locks.
TEST(DesignInto, TheLoopsBoundOverFrequencyMakesNoAllocationLockOrSystemCall) {
    if (!RealtimeGuard::available()) GTEST_SKIP() << "the guard is not built under the sanitizers";
    for (const auto& p : presets()) {
        // design() returns its notes as strings and may allocate, so it runs before the guard
        // starts; only ring_loop_peak() is watched.
        const MixerCoefficients c = design(p.settings, 48000).c;
        RealtimeGuard guard;
        const LoopPeak peak = ring_loop_peak(c, k_max_loop_gain);
        const char* call = guard.first_forbidden_call();
        EXPECT_EQ(call, nullptr) << p.name << " called " << call;
        // ring_loop_peak() stops doubling its grid once at_most falls below the limit, once
        // at_least reaches it, or at the largest grid. Passing here means the gain was bounded
        // below the limit, not merely sampled below it.
        EXPECT_LT(peak.at_most, k_max_loop_gain) << p.name;
    }
}

TEST(DesignInto, ReportsBadInputAndLeavesTheBlockAlone) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing. It takes
        // both the settings and the rate, so one table covers both kinds of bad input.
        void (*breaks)(Settings&, double&);
        DesignStatus status;
        const char* bad_setting;
    };
    // Each case spoils one value of otherwise default input, so the expected status has a single
    // cause. The NAN rows catch range checks written as "below minimum or above maximum", which a
    // NaN would slip through.
    const Case cases[] = {
        {"decay too long", [](Settings& s, double&) { s.decay_s = 1e6; }, DesignStatus::setting_out_of_range, "decay"},
        {"width not a number", [](Settings& s, double&) { s.width_pct = NAN; }, DesignStatus::setting_out_of_range,
         "width"},
        {"size off", [](Settings& s, double&) { s.size_m = -INFINITY; }, DesignStatus::setting_out_of_range, "size"},
        {"rate too low", [](Settings&, double& r) { r = 4000; }, DesignStatus::rate_out_of_range, nullptr},
        {"rate too high", [](Settings&, double& r) { r = k_max_rate + 1; }, DesignStatus::rate_out_of_range, nullptr},
        {"rate not a number", [](Settings&, double& r) { r = NAN; }, DesignStatus::rate_out_of_range, nullptr},
    };
    for (const auto& k : cases) {
        Settings s;
        double rate = 48000;
        k.breaks(s, rate);
        Blocks b = filled(0xAB);
        const Blocks before = b;
        const DesignReport r = design_into(s, rate, b);
        EXPECT_EQ(r.status, k.status) << k.what;
        if (k.bad_setting) {
            // A fatal check, because the next line dereferences the pointer. Cases with a bad rate
            // expect null instead, as no setting is to blame.
            ASSERT_NE(r.bad_setting, nullptr) << k.what;
            EXPECT_STREQ(r.bad_setting->name, k.bad_setting) << k.what;
        } else {
            EXPECT_EQ(r.bad_setting, nullptr) << k.what;
        }
        EXPECT_TRUE(same_bytes(b, before)) << k.what << ": the blocks were written";
        EXPECT_STRNE(status_text(r.status), status_text(DesignStatus::ok)) << k.what;
    }
}

TEST(DesignInto, AgreesWithDesignAndItsNotes) {
    for (double rate : {44100.0, 96000.0, 192000.0})
        for (const auto& p : presets()) {
            Settings s = p.settings;
            s.decay_s = 2.0;
            s.pre_delay_ms = 100;
            // A byte of the coefficients that design_into() failed to write would keep 0x5A and
            // show up in the comparisons with design() below.
            Blocks b = filled(0x5A);
            const DesignReport r = design_into(s, rate, b);
            ASSERT_EQ(r.status, DesignStatus::ok);
            const Design d = design(s, rate);
            EXPECT_EQ(std::memcmp(&b.c, &d.c, sizeof b.c), 0) << p.name << " at " << rate;
            ASSERT_EQ(b.has_second, d.has_second) << p.name << " at " << rate;
            // The second network is compared only when both designs have one; its bytes are not
            // looked at otherwise.
            if (b.has_second) {
                EXPECT_EQ(std::memcmp(&b.second, &d.second, sizeof b.second), 0) << p.name << " at " << rate;
            }
            EXPECT_EQ(std::memcmp(&b.diffuser, &d.diffuser, sizeof b.diffuser), 0) << p.name << " at " << rate;
            int flags = 0;
            // n &= n - 1 clears the lowest set bit, so the loop runs once per note: 0b1010 becomes
            // 0b1000, then 0, and flags ends at 2.
            for (std::uint32_t n = r.notes; n; n &= n - 1) ++flags;
            EXPECT_EQ(static_cast<std::size_t>(flags), d.notes.size()) << p.name << " at " << rate;
            // Each of design()'s notes is note_text()'s sentence with its figures after it.
            for (std::uint32_t n = r.notes; n; n &= n - 1) {
                // n & -n keeps only the lowest set bit, for example 0b0010 out of 0b1010, which
                // gives note_text() one note at a time.
                const std::string sentence = std::string(note_text(n & -n)) + ": ";
                int with_it = 0;
                for (const auto& text : d.notes) with_it += text.starts_with(sentence);
                // Exactly one match per flag, together with the equal counts above and sentences
                // that differ from each other, means that design() reports the same notes and no
                // others.
                EXPECT_EQ(with_it, 1) << p.name << " at " << rate << ": " << sentence;
            }
            EXPECT_EQ(r.decay_s, d.report.decay_s);
        }
}

TEST(DesignInto, EveryNoteHasItsOwnSentence) {
    std::vector<std::string> seen;
    for (std::uint32_t n :
         {k_note_decay_shortened, k_note_pre_delay_shortened, k_note_size_shortened, k_note_reflections_shortened}) {
        const std::string text = note_text(n);
        EXPECT_EQ(text.find("unknown"), std::string::npos) << n;
        // Each text is checked against those before it, so the four notes make six pairs.
        for (const auto& other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    // Bit 31 is none of the four notes, and its text holds the "unknown" that the loop above rules
    // out for real ones.
    EXPECT_NE(std::string(note_text(1u << 31)).find("unknown"), std::string::npos);
}

}  // namespace
}  // namespace air::host
