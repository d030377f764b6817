// The real-time instance of GuitarAirMixer/engine.h through the shared
// designer: what its reports and its sound are beside airhost's design and
// engine and beside the raw kernel's block, click-free setting changes,
// moves that do not depend on the host's blocks, bad samples and networks
// that stop being finite, bad calls, caller memory, and no allocation, lock
// or system call in any call a host makes on its audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "GuitarAirMixer/engine.h"
#include "airhost/design.h"
#include "airhost/engine.h"
#include "airhost/instance.h"
#include "airhost/noise_sequence.h"
#include "airhost/settings.h"
#include "click_measure.h"
#include "realtime_guard.h"
#include "stereo.h"

namespace {

namespace host = air::host;
namespace click = air::test::click;
using air::test::RealtimeGuard;

// Every test that does not sweep rates runs at this one, so 48 frames are one millisecond here.
constexpr double k_rate = 48000;
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The bytes are copied as they stand, so both structs must list the same fields in the same order.
// The static_assert compares sizes only: two fields of equal size that change places in one struct
// would still compile and arrive here swapped.
AirSettings to_c(const host::Settings& s) {
    AirSettings out;
    static_assert(sizeof out == sizeof s);
    std::memcpy(&out, &s, sizeof out);
    return out;
}

// The library for this processor, opened once.
GuitarAirMixerProcFn entry() {
    // The lambda runs on the first call only, and its result is kept for the whole program. This
    // function never closes the library, so the entry point it returns stays valid for every
    // instance the tests create.
    static AirLibrary* library = [] {
        AirLibrary* l = nullptr;
        char error[512];
        EXPECT_EQ(air_load_auto(&l, nullptr, error, sizeof error), AIR_OK) << error;
        return l;
    }();
    return air_library_proc(library);
}

// Ties an instance's life to air_engine_destroy(), the counterpart of the air_engine_create() in
// make().
struct EngineDeleter {
    void operator()(AirEngine* e) const { air_engine_destroy(e); }
};
using EnginePtr = std::unique_ptr<AirEngine, EngineDeleter>;

// The kernel can be replaced, which lets a test put its own function between the engine and the
// library. EXPECT is used because ASSERT needs a function returning void, so after a failed
// creation the test runs on with whatever pointer was left in e.
EnginePtr make(const host::Settings& s, GuitarAirMixerProcFn kernel = entry()) {
    const AirSettings c = to_c(s);
    AirEngine* e = nullptr;
    char error[256];
    EXPECT_EQ(air_engine_create(k_rate, &c, kernel, &e, error, sizeof error), AIR_OK) << error;
    return EnginePtr(e);
}

using air::test::same_bits;
using air::test::Stereo;

// A noise burst, a pause, a longer quieter burst.
Stereo noise(std::size_t frames) {
    Stereo s(frames);
    // The seed is fixed, so equal lengths give equal signals and a longer signal begins with the
    // shorter one.
    host::NoiseSequence noise(0x1234567u);
    for (std::size_t i = 0; i < frames; ++i) {
        // The level is 0.4 for frames 0 to 5999 and 12001 to 39999, and zero elsewhere. Two
        // numbers are drawn for each frame, silent ones included, so a sample's value depends on
        // its index alone.
        const float level = (i < 6000 || (i > 12000 && i < 40000)) ? 0.4f : 0.0f;
        s.l[i] = level * noise.next_centred();
        s.r[i] = level * noise.next_centred();
    }
    return s;
}

// Renders `in` in blocks of `block` frames (cut at every frame `events`
// wants to act on, which it does before that frame), planar or interleaved,
// with the realtime guard watching every call; a forbidden call fails.
Stereo render(AirEngine* e, const Stereo& in, std::size_t block, bool interleaved = false,
              const std::function<void(std::size_t, AirEngine*)>& events = {},
              const std::vector<std::size_t>& event_frames = {}) {
    Stereo out(in.frames());
    // Allocated before any guard exists, and large enough for two channels of the longest block,
    // because n never exceeds block.
    std::vector<float> in_i(2 * block), out_i(2 * block);
    std::size_t next_event = 0;
    for (std::size_t at = 0; at < in.frames();) {
        std::size_t n = std::min(block, in.frames() - at);
        // Acts on every event that is due, in list order, so several events may share one frame.
        // The list must be in ascending order. When it is empty the loop body never runs, which is
        // why an empty std::function is fine as the default; calling one would throw.
        while (next_event < event_frames.size() && event_frames[next_event] <= at) {
            RealtimeGuard guard;
            events(event_frames[next_event++], e);
            EXPECT_EQ(guard.first_forbidden_call(), nullptr) << "event at " << at;
        }
        // Ends the block where the next event is due. With blocks of 4096 and an event at 10000
        // the blocks start at 0, 4096 and 8192; the third is cut to 1808 frames and the next
        // starts at exactly 10000. The loop above has used up every event at or before this
        // position, so n is at least 1.
        if (next_event < event_frames.size()) n = std::min(n, event_frames[next_event] - at);
        int status;
        if (interleaved) {
            for (std::size_t i = 0; i < n; ++i) {
                in_i[2 * i] = in.l[at + i];
                in_i[2 * i + 1] = in.r[at + i];
            }
            // The guard starts after the samples have been interleaved and is asked before they
            // are taken apart again, so its answer is about the engine's call alone.
            RealtimeGuard guard;
            status = air_engine_process_interleaved(e, in_i.data(), 2, out_i.data(), static_cast<std::int32_t>(n));
            EXPECT_EQ(guard.first_forbidden_call(), nullptr) << "interleaved block at " << at;
            for (std::size_t i = 0; i < n; ++i) {
                out.l[at + i] = out_i[2 * i];
                out.r[at + i] = out_i[2 * i + 1];
            }
        } else {
            RealtimeGuard guard;
            status = air_engine_process(e, in.l.data() + at, in.r.data() + at, out.l.data() + at, out.r.data() + at,
                                        static_cast<std::int32_t>(n));
            EXPECT_EQ(guard.first_forbidden_call(), nullptr) << "block at " << at;
        }
        EXPECT_EQ(status, AIR_OK);
        at += n;
    }
    return out;
}

TEST(EngineApi, TheGuardIsBuiltAndSeesTheDesignersAllocations) {
    ASSERT_TRUE(RealtimeGuard::available());
    // Creation allocates; the guard must see it, or the tests below prove nothing.
    RealtimeGuard guard;
    const EnginePtr e = make(host::Settings{});
    EXPECT_NE(guard.first_forbidden_call(), nullptr);
}

// The report of creation and of every accepted change is the design of the
// settings the instance runs (in fine quality, the second network's notes
// with the first's).
TEST(EngineApi, ItsReportsAreTheDesignOfTheSettingsItRuns) {
    // Doubles are compared with ==, without a tolerance, because both sides are expected to come
    // from the same computation. The wanted status is not looked at here; the caller asserts it
    // beforehand.
    const auto same_report = [](const AirDesignReport& got, const host::DesignReport& want) {
        return got.status == AIR_OK && got.bad_setting == -1 && got.notes == want.notes &&
               got.pre_delay_frames == want.pre_delay_frames && got.first_tap_frames == want.first_tap_frames &&
               got.last_tap_frames == want.last_tap_frames && got.coupled_ap_delay == want.coupled_ap_delay &&
               got.output_ap_delay == want.output_ap_delay && got.decay_s == want.decay_s && got.room_m == want.room_m;
    };
    // Collects the note bits of all cases. If it stayed zero, comparing notes would only ever have
    // compared zero with zero, so the last line of the test demands at least one bit.
    std::uint32_t notes_seen = 0;
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (const host::Preset& p : host::presets())
            for (const double quality : {0.0, 1.0}) {
                host::Settings s = p.settings;
                s.quality = quality;
                s.decay_s = 5;  // the longest decay, which the lowest rate shortens
                s.pre_delay_ms = 100;
                host::Blocks blocks;
                // The wanted report comes straight from airhost's designer, at the same rate and
                // from the same settings that the instance gets through the C interface.
                const host::DesignReport want = host::design_into(s, rate, blocks);
                ASSERT_EQ(want.status, host::DesignStatus::ok);
                notes_seen |= want.notes;
                const AirSettings c = to_c(s);
                AirEngine* made = nullptr;
                ASSERT_EQ(air_engine_create(rate, &c, entry(), &made, nullptr, 0), AIR_OK);
                const EnginePtr e(made);
                AirDesignReport created, set;
                ASSERT_EQ(air_engine_current(e.get(), nullptr, &created), AIR_OK);
                EXPECT_TRUE(same_report(created, want)) << p.name << " at " << rate << ", quality " << quality;
                const AirSettings defaults = to_c(host::Settings{});
                // Moves the instance away from the settings under test first, so that the next
                // call is a real change and not a repeat of what it already runs. No audio is
                // processed between the two calls, so the report has to be right at once, not
                // after a move has finished.
                ASSERT_EQ(air_engine_set(e.get(), &defaults, nullptr), AIR_OK);
                ASSERT_EQ(air_engine_set(e.get(), &c, &set), AIR_OK);
                EXPECT_TRUE(same_report(set, want)) << p.name << " at " << rate << ", quality " << quality;
                EXPECT_EQ(air_engine_tail_max_frames(e.get()), host::tail_rule(want, rate).limit) << p.name;
            }
    EXPECT_NE(notes_seen, 0u) << "no case made the designer give anything up";
}

// A change that waits for a move under way keeps the blocks air_engine_set()
// designed for its report; it sounds as airhost's Engine, which designs
// such a change when its move starts.
TEST(EngineApi, SoundsAsTheEngineThatDesignsWhatWaitsLater) {
    const Stereo in = noise(60000);
    const std::vector<std::size_t> at = {10000, 20000, 20300, 20600, 30000, 52000};
    // Builds the complete settings for a frame, so the changes add up: at 30000 they hold wet -20,
    // size 20, decay 2, width 30 and damping 3000. At 52000 the quality flips as well, since 1 -
    // quality turns 1 into 0 and 0 into 1.
    const auto settings_at = [](std::size_t frame, double quality) {
        host::Settings s;
        s.quality = frame >= 52000 ? 1 - quality : quality;
        if (frame >= 10000) s.wet_db = -20;
        if (frame >= 20000) s.size_m = 20;
        if (frame >= 20300) s.decay_s = 2;  // waits for the crossfade to size 20
        if (frame >= 20600) s.width_pct = 30;
        if (frame >= 30000) s.damping_hz = 3000;
        return s;
    };
    for (const double quality : {1.0, 0.0}) {
        host::Settings first;
        first.quality = quality;
        // The temporary returned by make() lives until the end of the full expression, so the
        // instance outlasts the whole render.
        const Stereo got = render(
            make(first).get(), in, 100, false,
            [&](std::size_t frame, AirEngine* e) {
                const AirSettings c = to_c(settings_at(frame, quality));
                EXPECT_EQ(air_engine_set(e, &c, nullptr), AIR_OK);
            },
            at);
        const auto engine = std::make_unique<host::Engine>(k_rate, entry());
        engine->start(first);
        Stereo want(in.frames());
        bool waited = false;
        std::size_t next = 0;
        for (std::size_t frame = 0; frame < in.frames();) {
            // Equality is enough because the block length below is cut to land on each event
            // frame. This loop has to cut its blocks exactly as render() does, in hundreds and at
            // the events, so that both engines see the same calls.
            if (next < at.size() && at[next] == frame) {
                engine->change(settings_at(at[next++], quality));
                // Asked right after each change. If no change was ever left waiting, the two
                // engines could agree without the case this test is for having come up.
                waited |= engine->has_pending();
            }
            std::size_t n = std::min<std::size_t>(100, in.frames() - frame);
            if (next < at.size()) n = std::min(n, at[next] - frame);
            engine->process(in.l.data() + frame, in.r.data() + frame, want.l.data() + frame, want.r.data() + frame,
                            static_cast<int>(n));
            frame += n;
        }
        EXPECT_TRUE(waited) << "no change waited for a move under way";
        EXPECT_EQ(air::test::first_difference(got, want), -1) << "quality " << quality;
    }
}

// The designer's block is the raw kernel's: through one library call it is
// the instance's sound where the instance leaves the input diffuser and the
// second network out (eco quality, diffusion 0), and without the diffuser's
// smear where the diffuser runs.
TEST(EngineApi, TheDesignersBlockIsTheInstanceWithoutDiffuserOrSecondNetwork) {
    const Stereo in = noise(30000);
    // Designs the block through the C interface and hands it to the library's entry directly, all
    // frames in one call, with a host::Instance in place of the engine.
    const auto through_kernel = [&](const host::Settings& s) {
        const AirSettings c = to_c(s);
        MixerCoefficients block;
        EXPECT_EQ(air_design(&c, k_rate, &block, nullptr), AIR_OK);
        Stereo out(in.frames());
        host::Instance instance;
        instance.process(entry(), block, in.l.data(), 1, in.r.data(), 1, out.l.data(), 1, out.r.data(), 1,
                         static_cast<int>(in.frames()));
        return out;
    };
    const auto through_instance = [&](const host::Settings& s) {
        Stereo out(in.frames());
        const EnginePtr e = make(s);
        EXPECT_EQ(air_engine_process(e.get(), in.l.data(), in.r.data(), out.l.data(), out.r.data(),
                                     static_cast<std::int32_t>(in.frames())),
                  AIR_OK);
        return out;
    };
    for (const host::Preset& p : host::presets()) {
        host::Settings raw = p.settings;
        raw.quality = 0;
        raw.diffusion_pct = 0;
        EXPECT_TRUE(same_bits(through_kernel(raw), through_instance(raw))) << p.name;
        host::Settings diffused = raw;
        // The counter-check: with diffusion at 60 the two paths must differ. If they still
        // matched, the equality above would say nothing about what the instance adds.
        diffused.diffusion_pct = 60;
        EXPECT_FALSE(same_bits(through_kernel(diffused), through_instance(diffused))) << p.name;
    }
}

TEST(EngineApi, NoSettingClicksWhenItChangesWhileAudioRuns) {
    Stereo in;
    click::sine(in.l, in.r);
    // A second difference is small for a smooth sine and large at a jump: the samples 0, 0, 1 give
    // 1, while a slow sine gives only a small fraction of its amplitude.
    const auto measure = [](const Stereo& s) { return click::largest_second_difference(s.l, s.r); };
    for (const host::Settings& old_settings : click::starting_points()) {
        // The yardstick is the same sine rendered with the settings held, since each setting gives
        // the output a curvature of its own that is not a click.
        const double held_old = measure(render(make(old_settings).get(), in, 4096));
        for (const click::Step& step : click::steps()) {
            host::Settings new_settings = old_settings;
            // The step names its field through a pointer to member, so exactly one setting differs
            // between the old and the new settings.
            new_settings.*(step.info->field) = step.to;
            const double held_new = measure(render(make(new_settings).get(), in, 4096));
            const AirSettings c = to_c(new_settings);
            const EnginePtr e = make(old_settings);
            const Stereo out =
                render(e.get(), in, click::k_block, false,
                       [&](std::size_t, AirEngine* engine) { EXPECT_EQ(air_engine_set(engine, &c, nullptr), AIR_OK); },
                       {click::k_step_at});
            const double m = measure(out);
            // The limit is twice the larger of the two held values: with 0.010 held before and
            // 0.015 after, the change may reach 0.030.
            EXPECT_LE(m, 2 * std::max(held_old, held_new))
                << step.info->name << " to " << step.to << " from dry " << old_settings.dry_db << ": " << m
                << " against held " << held_old << " (old) and " << held_new << " (new)";
        }
    }
}

// Glides, crossfades, a change that waits for one under way, bypass and
// back, and a crossfade to the other quality: in either quality the output
// is the same however the host cuts its blocks.
TEST(EngineApi, MovesDoNotDependOnTheHostsBlocks) {
    const Stereo in = noise(60000);
    const std::vector<std::size_t> at = {10000, 20000, 20500, 30000, 40000, 45000, 52000};
    for (const double quality : {1.0, 0.0}) {
        // Every event sets the full settings for its frame again, so the events at 40000 and 45000
        // repeat the settings of 30000 and then only switch bypass on and off.
        const auto events = [quality](std::size_t frame, AirEngine* e) {
            host::Settings s;
            s.quality = frame >= 52000 ? 1 - quality : quality;
            if (frame >= 10000) s.wet_db = -20;
            if (frame >= 20000) s.size_m = 20;
            if (frame >= 20500) s.decay_s = 2;
            if (frame >= 30000) s.damping_hz = 3000;
            const AirSettings c = to_c(s);
            EXPECT_EQ(air_engine_set(e, &c, nullptr), AIR_OK);
            // An exact comparison works because render() passes the listed event frame itself.
            if (frame == 40000) air_engine_set_bypass(e, 1);
            if (frame == 45000) air_engine_set_bypass(e, 0);
        };
        host::Settings first;
        first.quality = quality;
        const Stereo want = render(make(first).get(), in, 64, false, events, at);
        // Single frames, two lengths that do not divide the reference's 64, and one far longer
        // than it. Interleaved runs are held against the same planar reference, so the two ways in
        // must agree bit for bit too.
        for (std::size_t block : {1, 7, 333, 4096})
            for (bool interleaved : {false, true})
                EXPECT_TRUE(same_bits(render(make(first).get(), in, block, interleaved, events, at), want))
                    << "quality " << quality << ", blocks of " << block << (interleaved ? ", interleaved" : "");
    }
}

TEST(EngineApi, OneBadSampleIsSilenceAndTheAmbienceCarriesOn) {
    const Stereo clean = noise(30000);
    // Not only NaN and the infinities count as bad: 1e30 and -3e38 are finite floats, and 65537
    // lies just above the largest accepted sample, 65536. Both of these last two are exact in a
    // float, so rounding does not blur the limit.
    for (const float bad : {k_nan, k_inf, -k_inf, 1e30f, -3e38f, 65537.0f}) {
        Stereo in = clean;
        in.l[3000] = bad;
        Stereo zeroed = clean;
        zeroed.l[3000] = 0;
        const EnginePtr e = make(host::Settings{});
        const Stereo out = render(e.get(), in, 256);
        EXPECT_TRUE(same_bits(out, render(make(host::Settings{}).get(), zeroed, 256))) << bad;
        // Started at -1, which is neither expected count, so a call that reported success but
        // wrote nothing would show.
        std::int64_t replaced = -1, cleared = -1;
        ASSERT_EQ(air_engine_counts(e.get(), &replaced, &cleared), AIR_OK);
        EXPECT_EQ(replaced, 1) << bad;
        // Zero here means that the bad sample was replaced on the way in and no network had to be
        // started again.
        EXPECT_EQ(cleared, 0) << bad;
    }
    // The largest sample the engine takes as it is.
    Stereo in = clean;
    in.l[3000] = 65536.0f;
    const EnginePtr e = make(host::Settings{});
    render(e.get(), in, 256);
    std::int64_t replaced = -1;
    air_engine_counts(e.get(), &replaced, nullptr);
    EXPECT_EQ(replaced, 0);
}

// An entry that, once armed, puts a NaN into the state it is handed: what a
// fault in a library or a corrupted state would leave behind.
GuitarAirMixerProcFn g_real_entry = nullptr;
int g_poison_calls = 0;  // poison the call after this many more; -1: never
void GUITAR_AIR_CALL poisoning_entry(const MixerChannelBuffer* inputs, std::uint32_t reserved, std::int32_t frames,
                                     const MixerChannelBuffer* outputs, std::int32_t channels, std::int32_t* done,
                                     const MixerCoefficients* c, MixerState* state, const MixerDelayMemory* delay) {
    // The value is tested before it is decremented. Set to 2, it lets two calls pass, poisons the
    // third and ends at -1, where the first condition stops any further counting. The NaN goes in
    // before the real kernel runs, so that very call already works with the damaged state.
    if (g_poison_calls >= 0 && g_poison_calls-- == 0) state->input_y1_ch0 = k_nan;
    g_real_entry(inputs, reserved, frames, outputs, channels, done, c, state, delay);
}

// Covers the half-open range [from, to) over both channels, hence the 2 in the divisor; to must be
// greater than from.
double rms(const Stereo& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s.l[i]) * s.l[i] + double(s.r[i]) * s.r[i];
    return std::sqrt(sum / double(2 * (to - from)));
}

TEST(EngineApi, ANetworkThatStopsBeingFiniteStartsAgainWithinTheBlock) {
    g_real_entry = entry();
    host::Settings wet_only;
    // Minus infinity decibels is a gain of zero, so the output is the ambience alone and the level
    // check at the end cannot be met by the dry signal.
    wet_only.dry_db = -std::numeric_limits<double>::infinity();
    const Stereo in = noise(36000);
    // The clean run passes through the same wrapper with poisoning switched off, so the fault is
    // the only difference between the two renders.
    g_poison_calls = -1;
    const Stereo clean = render(make(wet_only, poisoning_entry).get(), in, 256);
    // The engine calls the kernel twice per 256-frame chunk when steady in
    // fine quality, the first network's then the second's: the 119th call
    // is the first network's on frames 15104 to 15359.
    ASSERT_TRUE(host::two_networks(wet_only));
    // 59 chunks of 256 frames make 15104 frames and 118 kernel calls that pass untouched; the next
    // call is the poisoned one.
    g_poison_calls = 2 * 59;
    const EnginePtr e = make(wet_only, poisoning_entry);
    const Stereo out = render(e.get(), in, 256);
    g_poison_calls = -1;
    std::int64_t cleared = 0;
    air_engine_counts(e.get(), nullptr, &cleared);
    EXPECT_EQ(cleared, 1);
    for (std::size_t i = 0; i < out.frames(); ++i)
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << "frame " << i;
    EXPECT_TRUE(std::memcmp(out.l.data(), clean.l.data(), 15104 * 4) == 0) << "before the fault";
    // The ambience builds up again from the next chunk on.
    EXPECT_GT(rms(out, 15360 + 2400, 15360 + 9600), 0.3 * rms(clean, 15360 + 2400, 15360 + 9600));
}

TEST(EngineApi, BadCallsReturnAStatusAndWriteNothing) {
    const AirSettings good = to_c(host::Settings{});
    // A pointer that is not null to begin with, so finding null after the first refused rate
    // proves that the failing call cleared it.
    AirEngine* e = reinterpret_cast<AirEngine*>(1);
    char error[128];
    EXPECT_EQ(air_engine_create(k_rate, &good, entry(), nullptr, error, sizeof error), AIR_NULL_POINTER);
    for (double rate : {0.0, 7999.0, 384001.0, -48000.0, double(k_nan), double(k_inf)}) {
        EXPECT_EQ(air_engine_create(rate, &good, entry(), &e, error, sizeof error), AIR_RATE_OUT_OF_RANGE) << rate;
        EXPECT_EQ(e, nullptr);
        EXPECT_STRNE(error, "");
    }
    struct BadSetting {
        const char* name;
        double value;
    };
    const BadSetting bad_settings[] = {{"decay", double(k_nan)}, {"size", double(k_inf)},   {"predelay", -1},
                                       {"diffusion", 101},       {"width", -double(k_inf)}, {"wet", 7},
                                       {"dry", double(k_nan)},   {"damping", 1e30}};
    for (const BadSetting& b : bad_settings) {
        AirSettings s = good;
        const AirSettingInfo* info = air_setting_info(air_find_setting(b.name));
        ASSERT_NE(info, nullptr) << b.name;
        // The setting is found by name and written through its byte offset as a double; memcpy
        // does this without an aliasing violation.
        std::memcpy(reinterpret_cast<char*>(&s) + info->offset, &b.value, sizeof b.value);
        EXPECT_EQ(air_engine_create(k_rate, &s, entry(), &e, nullptr, 0), AIR_SETTING_OUT_OF_RANGE) << b.name;
        EXPECT_EQ(e, nullptr);
    }

    alignas(64) static unsigned char memory[1 << 21];
    // The 64 bytes to spare make sure that the call at memory + 8 below is still given enough
    // room, so it can only be refused for its alignment.
    ASSERT_LE(air_engine_size(), sizeof memory - 64);
    EXPECT_EQ(air_engine_init(nullptr, sizeof memory, k_rate, &good, entry(), &e), AIR_NULL_POINTER);
    EXPECT_EQ(air_engine_init(memory, sizeof memory, k_rate, &good, nullptr, &e), AIR_NULL_POINTER);
    EXPECT_EQ(air_engine_init(memory, air_engine_size() - 1, k_rate, &good, entry(), &e), AIR_INVALID_ARGUMENT);
    EXPECT_EQ(air_engine_init(memory + 8, sizeof memory - 8, k_rate, &good, entry(), &e), AIR_INVALID_ARGUMENT);
    EXPECT_EQ(air_engine_init(memory, sizeof memory, 1.0, &good, entry(), &e), AIR_RATE_OUT_OF_RANGE);
    EXPECT_EQ(e, nullptr);

    // An instance given every bad call runs on as one that was given none.
    const Stereo in = noise(20000);
    const EnginePtr engine = make(host::Settings{});
    // 7 is a marker: any sample a refused call wrote would no longer compare equal to it, and
    // neither would a NaN.
    std::vector<float> out(64, 7.0f), out2(64, 7.0f);
    const auto untouched = [&] {
        for (float v : out)
            if (v != 7.0f) return false;
        return true;
    };
    {
        RealtimeGuard guard;
        for (const BadSetting& b : bad_settings) {
            AirSettings s = good;
            const AirSettingInfo* info = air_setting_info(air_find_setting(b.name));
            std::memcpy(reinterpret_cast<char*>(&s) + info->offset, &b.value, sizeof b.value);
            AirDesignReport report;
            EXPECT_EQ(air_engine_set(engine.get(), &s, &report), AIR_SETTING_OUT_OF_RANGE) << b.name;
            EXPECT_EQ(report.bad_setting, air_find_setting(b.name)) << b.name;
        }
        EXPECT_EQ(air_engine_set(nullptr, &good, nullptr), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_set(engine.get(), nullptr, nullptr), AIR_NULL_POINTER);
        const float* x = in.l.data();
        EXPECT_EQ(air_engine_process(nullptr, x, x, out.data(), out2.data(), 64), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_process(engine.get(), nullptr, x, out.data(), out2.data(), 64), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_process(engine.get(), x, nullptr, out.data(), out2.data(), 64), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_process(engine.get(), x, x, nullptr, out2.data(), 64), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_process(engine.get(), x, x, out.data(), nullptr, 64), AIR_NULL_POINTER);
        // The smallest 32-bit integer is included because its negation does not fit the type, so
        // code that flips the sign before checking would go wrong on it.
        for (std::int32_t frames : {-1, -64, std::numeric_limits<std::int32_t>::min()})
            EXPECT_EQ(air_engine_process(engine.get(), x, x, out.data(), out2.data(), frames), AIR_INVALID_ARGUMENT);
        EXPECT_EQ(air_engine_process(engine.get(), x, x, out.data(), out2.data(), 0), AIR_OK);
        for (std::int32_t channels : {0, 3, -1})
            EXPECT_EQ(air_engine_process_interleaved(engine.get(), x, channels, out.data(), 16), AIR_INVALID_ARGUMENT);
        EXPECT_EQ(air_engine_process_interleaved(engine.get(), x, 2, out.data(), -1), AIR_INVALID_ARGUMENT);
        EXPECT_EQ(air_engine_process_interleaved(engine.get(), nullptr, 2, out.data(), 16), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_process_interleaved(engine.get(), x, 2, nullptr, 16), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_reset(nullptr), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_set_bypass(nullptr, 1), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_current(nullptr, nullptr, nullptr), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_counts(nullptr, nullptr, nullptr), AIR_NULL_POINTER);
        EXPECT_EQ(air_engine_tail_max_frames(nullptr), -1);
        air_engine_destroy(nullptr);
        EXPECT_EQ(guard.first_forbidden_call(), nullptr);
    }
    EXPECT_TRUE(untouched());
    // Compares with a fresh instance bit for bit, so a refused setting must not have started a
    // move, and the call with zero frames must not have advanced anything.
    EXPECT_TRUE(same_bits(render(engine.get(), in, 256), render(make(host::Settings{}).get(), in, 256)));
}

TEST(EngineApi, CallerMemoryRunsAsTheAllocatedInstanceWithoutAllocating) {
    // The extra bytes leave room for std::align to move the start up. With an alignment of 64 and
    // storage that begins 16 bytes past a boundary, it skips 48 bytes, and memory and space are
    // updated to match.
    std::vector<unsigned char> storage(air_engine_size() + air_engine_alignment());
    void* memory = storage.data();
    std::size_t space = storage.size();
    ASSERT_NE(std::align(air_engine_alignment(), air_engine_size(), memory, space), nullptr);
    const AirSettings s = to_c(host::Settings{});
    AirEngine* e = nullptr;
    {
        RealtimeGuard guard;
        ASSERT_EQ(air_engine_init(memory, space, k_rate, &s, entry(), &e), AIR_OK);
        EXPECT_EQ(guard.first_forbidden_call(), nullptr);
    }
    EXPECT_EQ(static_cast<void*>(e), memory);
    const Stereo in = noise(20000);
    EXPECT_TRUE(same_bits(render(e, in, 333), render(make(host::Settings{}).get(), in, 333)));
    // Has to come before storage goes out of scope. The bytes still belong to the vector, which
    // releases them itself.
    air_engine_destroy(e);
}

// Everything else a host calls on its audio thread, between and inside
// blocks: reset, bypass, the current block, counts, the tail rule.
TEST(EngineApi, EveryRealTimeCallMakesNoForbiddenCall) {
    const EnginePtr e = make(host::Settings{});
    const Stereo in = noise(8192);
    std::vector<float> interleaved(2 * 8192);
    MixerCoefficients c;
    AirDesignReport r;
    std::int64_t replaced, cleared;
    host::Settings s;
    // One guard spans all the rounds, so everything that allocates, such as the instance and the
    // buffers, is set up above it.
    RealtimeGuard guard;
    for (int round = 0; round < 40; ++round) {
        s.size_m = 5 + round % 7;
        s.wet_db = -3.0 * (round % 5);
        const AirSettings cs = to_c(s);
        air_engine_set(e.get(), &cs, &r);
        // The product is reduced before 1 is added, so the count runs from 1 to 4096: round 21
        // gives 4137, reduced to 41, and so 42 frames. Even the longest block fits the 8192 input
        // samples and the 16384 output floats.
        air_engine_process_interleaved(e.get(), in.l.data(), 1, interleaved.data(), 1 + 197 * round % 4096);
        // Bypass is on in rounds 3, 9, 15 and so on, and off in the others. The reset falls on
        // rounds 0, 13, 26 and 39, and in round 39 it meets an instance that has just been
        // bypassed.
        air_engine_set_bypass(e.get(), round % 6 == 3);
        if (round % 13 == 0) air_engine_reset(e.get());
        air_engine_current(e.get(), &c, &r);
        air_engine_counts(e.get(), &replaced, &cleared);
        air_engine_tail_max_frames(e.get());
    }
    EXPECT_EQ(guard.first_forbidden_call(), nullptr);
}

}  // namespace
