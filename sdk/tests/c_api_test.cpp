// The designer's C interface, through the shared library a host links:
// every status from a fixture, the settings and presets as the C++ side
// has them, design bit for bit as airhost's, no allocation inside design,
// the tail rule and the loader.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GuitarAirMixer/designer.h"
#include "airhost/choice.h"
#include "airhost/design.h"
#include "airhost/settings.h"
#include "airhost/tail.h"
#include "realtime_guard.h"

namespace {

namespace host = air::host;
using air::test::RealtimeGuard;

// Holds the designer's C functions against airhost's C++ functions, called side by side in the
// same program: settings, presets, designed blocks, tail limits and the library choice must agree,
// byte for byte where whole structs are compared. Most tests take a preset or the default
// settings, design a block and a report from them, and check these or pass the report on to the
// tail functions. Where a call must refuse its input, the outputs are often filled beforehand so
// that a stray write shows. The loader tests need the built libraries in AIR_BUILD_DIR.
AirSettings studio() {
    AirSettings s;
    EXPECT_EQ(air_preset_settings("studio", &s), AIR_OK);
    return s;
}

// Sets the whole object representation, so a later byte comparison covers the full struct and not
// just chosen fields.
MixerCoefficients filled(unsigned char byte) {
    MixerCoefficients c;
    std::memset(&c, byte, sizeof c);
    return c;
}

// Compares representation, not value: 0.0 and -0.0 differ here, while a NaN matches a NaN with the
// same bits. Padding bytes count too.
bool same_bytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// A designed block with two rules broken, so that validate has two lines.
MixerCoefficients broken_block() {
    // Starts from a designed block, so that the two edits below are what validate complains about.
    MixerCoefficients c = host::design(host::Settings{}, 48000).c;
    c.tap_offset_1 += 1;       // odd offset
    c.out_ap_feedback = 1.5f;  // unstable allpass
    // The buffer test needs more than one line, so that a cut can fall between lines.
    EXPECT_GE(host::validate(c).size(), 2u);
    return c;
}

TEST(CApi, DesignReportsEveryBadInputAsAStatusAndLeavesTheBlockAlone) {
    struct Case {
        const char* name;
        const char* setting;  // set to `value` before designing, or nullptr
        double value;
        double rate;
        int status;
    };
    // Rows with a setting name spoil that one field at a good rate; rows without one keep the
    // studio preset and spoil the rate. One fault per row makes the expected status unambiguous.
    const Case cases[] = {
        {"decay above its range", "decay", 50.0, 48000, AIR_SETTING_OUT_OF_RANGE},
        {"size below its range", "size", 0.5, 48000, AIR_SETTING_OUT_OF_RANGE},
        {"damping not a number", "damping", NAN, 48000, AIR_SETTING_OUT_OF_RANGE},
        {"rate too low", nullptr, 0, 4000, AIR_RATE_OUT_OF_RANGE},
        {"rate too high", nullptr, 0, 384001, AIR_RATE_OUT_OF_RANGE},
        {"rate not a number", nullptr, 0, NAN, AIR_RATE_OUT_OF_RANGE},
    };
    for (const Case& k : cases) {
        AirSettings s = studio();
        // Stays -1 in the rate rows, which is also what the report's bad_setting must hold when no
        // setting is to blame.
        std::int32_t index = -1;
        if (k.setting) {
            index = air_find_setting(k.setting);
            ASSERT_GE(index, 0) << k.setting;
            // The value is written straight to the field's offset, because air_set would refuse it
            // and leave the struct unchanged.
            const AirSettingInfo* info = air_setting_info(index);
            *reinterpret_cast<double*>(reinterpret_cast<char*>(&s) + info->offset) = k.value;
        }
        // A non-zero pattern, so that clearing the block on failure would show up just like a
        // partial design.
        MixerCoefficients c = filled(0xA5);
        const MixerCoefficients before = c;
        AirDesignReport r;
        EXPECT_EQ(air_design(&s, k.rate, &c, &r), k.status) << k.name;
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.bad_setting, index) << k.name;
        EXPECT_TRUE(same_bytes(&c, &before, sizeof c)) << k.name << ": the block was written";
        EXPECT_STRNE(air_status_text(k.status), air_status_text(AIR_OK));
    }
}

TEST(CApi, NullPointersAreRefused) {
    AirSettings s = studio();
    MixerCoefficients c{};
    AirDesignReport r;
    AirLibrary* library = nullptr;
    char text[64];
    EXPECT_EQ(air_design(nullptr, 48000, &c, &r), AIR_NULL_POINTER);
    // With no settings to design from, the report is still given the status.
    EXPECT_EQ(r.status, AIR_NULL_POINTER);
    EXPECT_EQ(air_design(&s, 48000, nullptr, nullptr), AIR_NULL_POINTER);
    EXPECT_EQ(air_preset_settings(nullptr, &s), AIR_NULL_POINTER);
    EXPECT_EQ(air_preset_settings("studio", nullptr), AIR_NULL_POINTER);
    EXPECT_EQ(air_default_settings(nullptr), AIR_NULL_POINTER);
    EXPECT_EQ(air_set(nullptr, "decay", 1.0), AIR_NULL_POINTER);
    EXPECT_EQ(air_set(&s, nullptr, 1.0), AIR_NULL_POINTER);
    EXPECT_EQ(air_validate(nullptr, text, sizeof text, nullptr), AIR_NULL_POINTER);
    // A null buffer is refused here because its capacity is 16; with a capacity of 0 the same null
    // is a question about the size, as the validate test shows.
    EXPECT_EQ(air_validate(&c, nullptr, 16, nullptr), AIR_NULL_POINTER);
    EXPECT_EQ(air_choose_library(nullptr), AIR_NULL_POINTER);
    EXPECT_EQ(air_load_auto(nullptr, nullptr, text, sizeof text), AIR_NULL_POINTER);
    // `out` is valid in this call, so the refusal can only come from the null class name.
    EXPECT_EQ(air_load_library(3, nullptr, nullptr, &library, text, sizeof text), AIR_NULL_POINTER);
    EXPECT_EQ(air_find_setting(nullptr), -1);
    EXPECT_EQ(air_library_proc(nullptr), nullptr);
    EXPECT_EQ(air_library_path(nullptr), nullptr);
    // Nothing to assert: closing a null library must simply do nothing, so callers can close
    // without testing first.
    air_library_close(nullptr);
}

TEST(CApi, UnknownNamesAndOutOfRangeValuesLeaveTheSettingsAlone) {
    AirSettings s = studio();
    // One snapshot serves the four refusals below, which must together leave every byte as it was.
    const AirSettings before = s;
    EXPECT_EQ(air_preset_settings("cathedral", &s), AIR_UNKNOWN_PRESET);
    EXPECT_EQ(air_set(&s, "reverb", 1.0), AIR_UNKNOWN_SETTING);
    EXPECT_EQ(air_set(&s, "decay", 9.0), AIR_SETTING_OUT_OF_RANGE);
    EXPECT_EQ(air_set(&s, "wet", NAN), AIR_SETTING_OUT_OF_RANGE);
    EXPECT_TRUE(same_bytes(&s, &before, sizeof s));

    EXPECT_EQ(air_set(&s, "decay", 1.5), AIR_OK);
    EXPECT_EQ(s.decay_s, 1.5);
    // Minus infinity is accepted where NaN was refused just above: for a level in dB it stands for
    // off.
    EXPECT_EQ(air_set(&s, "wet", -HUGE_VAL), AIR_OK);  // off
    // The sign is tested as well, since isinf alone would also accept plus infinity.
    EXPECT_TRUE(std::isinf(s.wet_db) && s.wet_db < 0);
}

TEST(CApi, ValidateWritesWholeLinesAndSaysWhenTheBufferIsTooSmall) {
    const MixerCoefficients c = broken_block();
    std::string want;
    // Builds the expected text from the C++ messages, each closed by a newline, which is the form
    // the C function must write.
    for (const auto& line : host::validate(c)) want += line + "\n";

    std::size_t needed = 0;
    // A null buffer of capacity 0 asks for the size. The answer counts the terminating zero, hence
    // the + 1.
    EXPECT_EQ(air_validate(&c, nullptr, 0, &needed), AIR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, want.size() + 1);

    std::vector<char> exact(needed);
    // With exactly enough room the status changes from the buffer's trouble to the block's:
    // AIR_INVALID_BLOCK means the text is complete.
    EXPECT_EQ(air_validate(&c, exact.data(), exact.size(), nullptr), AIR_INVALID_BLOCK);
    EXPECT_EQ(std::string(exact.data()), want);

    // One byte short: the first lines only, cut at a line's end.
    std::vector<char> short_by_one(needed - 1, 'x');
    // The lack of one byte costs a whole line, not one character, so the caller never sees half a
    // message.
    EXPECT_EQ(air_validate(&c, short_by_one.data(), short_by_one.size(), &needed), AIR_BUFFER_TOO_SMALL);
    // The buffer was filled with 'x', so building this string also relies on the function having
    // written a terminator.
    const std::string partial(short_by_one.data());
    EXPECT_LT(partial.size(), want.size());
    // What was written must be a prefix of the full text: no reordering and no other words.
    EXPECT_EQ(want.compare(0, partial.size(), partial), 0);
    EXPECT_TRUE(partial.empty() || partial.back() == '\n');

    // A valid block is valid whatever the buffer: no text has to fit.
    const MixerCoefficients good = host::design(host::Settings{}, 48000).c;
    char one[1] = {'x'};
    // One byte is enough for a valid block, since the empty text needs just its terminator; that
    // is why `needed` is 1.
    EXPECT_EQ(air_validate(&good, one, sizeof one, &needed), AIR_OK);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(needed, 1u);
    // Reset, so that the 1 left by the previous call cannot pass for an answer from the next.
    needed = 0;
    EXPECT_EQ(air_validate(&good, nullptr, 0, &needed), AIR_OK);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(air_validate(&good, nullptr, 0, nullptr), AIR_OK);
    // A real buffer with capacity 0 must not turn a valid block into AIR_BUFFER_TOO_SMALL.
    EXPECT_EQ(air_validate(&good, one, 0, nullptr), AIR_OK);
}

TEST(CApi, SettingsTableAndStructAgreeWithTheDesignersTable) {
    const auto table = host::setting_table();
    ASSERT_EQ(air_setting_count(), static_cast<std::int32_t>(table.size()));
    // One step outside the table at either end gives null; the last valid index is the count less
    // one.
    EXPECT_EQ(air_setting_info(-1), nullptr);
    EXPECT_EQ(air_setting_info(air_setting_count()), nullptr);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const AirSettingInfo* info = air_setting_info(static_cast<std::int32_t>(i));
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, table[i].name);
        EXPECT_STREQ(info->unit, table[i].unit);
        EXPECT_EQ(info->min, table[i].min);
        EXPECT_EQ(info->max, table[i].max);
        // The C side has integer flags and the C++ side bools, so the former are brought to a bool
        // before comparing.
        EXPECT_EQ(info->allows_off != 0, table[i].allows_off);
        EXPECT_EQ(info->is_switch != 0, table[i].is_switch);
        // Must stop the test on a mismatch: the loop below indexes both arrays once the C one is
        // known to be there.
        ASSERT_EQ(info->choices != nullptr, table[i].choices != nullptr) << table[i].name;
        // Labels are indexed from the setting's minimum: a range of 0 to 2 would have three, at 0,
        // 1 and 2.
        for (int v = 0; info->choices && v <= static_cast<int>(table[i].max - table[i].min); ++v)
            EXPECT_STREQ(info->choices[v], table[i].choices[v]) << table[i].name;
        EXPECT_EQ(air_find_setting(table[i].name), static_cast<std::int32_t>(i));
        // The field the C offset names is the field the C++ row names.
        host::Settings cpp{};
        AirSettings c;
        // Both structs start from the same bytes, then the same number goes into one through the
        // member pointer and into the other through the offset. They stay equal only if both ways
        // reach the same place.
        std::memcpy(&c, &cpp, sizeof c);
        cpp.*(table[i].field) = 1234.5;
        *reinterpret_cast<double*>(reinterpret_cast<char*>(&c) + info->offset) = 1234.5;
        EXPECT_TRUE(same_bytes(&c, &cpp, sizeof c)) << table[i].name;
    }
}

TEST(CApi, PresetsAreTheDesignersPresets) {
    const auto list = host::presets();
    ASSERT_EQ(air_preset_count(), static_cast<std::int32_t>(list.size()));
    EXPECT_EQ(air_preset_name(-1), nullptr);
    EXPECT_EQ(air_preset_description(air_preset_count()), nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        EXPECT_STREQ(air_preset_name(index), list[i].name);
        EXPECT_STREQ(air_preset_description(index), list[i].description);
        AirSettings s;
        ASSERT_EQ(air_preset_settings(list[i].name, &s), AIR_OK);
        // Compares the whole struct, so a setting added on one side and forgotten on the other
        // shows here.
        EXPECT_TRUE(same_bytes(&s, &list[i].settings, sizeof s)) << list[i].name;
    }
    AirSettings d;
    ASSERT_EQ(air_default_settings(&d), AIR_OK);
    EXPECT_TRUE(same_bytes(&d, &host::default_preset().settings, sizeof d));
}

// Both ends, 8000 and 384000, must be accepted; the other tests show 7999 refused by the tail
// functions and 384001 by air_design as well.
constexpr double k_rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000};

TEST(CApi, DesignIsAirhostsDesignBitForBitWithItsNotesAndFigures) {
    for (std::int32_t p = 0; p < air_preset_count(); ++p) {
        AirSettings s;
        ASSERT_EQ(air_preset_settings(air_preset_name(p), &s), AIR_OK);
        for (double rate : k_rates) {
            // Zeroed first, so that bytes the design might leave alone have a known value in the
            // comparison below.
            MixerCoefficients c = filled(0);
            AirDesignReport r;
            ASSERT_EQ(air_design(&s, rate, &c, &r), AIR_OK) << air_preset_name(p) << " " << rate;
            // One library call's block: the one network of eco quality.
            host::Blocks want;
            host::Settings one = host::presets()[p].settings;
            one.quality = 0;
            const host::DesignReport w = host::design_into(one, rate, want);
            EXPECT_TRUE(same_bytes(&c, &want.c, sizeof c)) << air_preset_name(p) << " " << rate;
            EXPECT_EQ(r.notes, w.notes);
            EXPECT_EQ(r.bad_setting, -1);
            EXPECT_EQ(r.first_tap_frames, w.first_tap_frames);
            EXPECT_EQ(r.last_tap_frames, w.last_tap_frames);
            // Exact equality without a tolerance: the C report must carry airhost's figure itself,
            // not a rounded copy.
            EXPECT_EQ(r.decay_s, w.decay_s);
        }
    }
    // Every note flag has its sentence.
    for (std::uint32_t note : {AIR_NOTE_DECAY_SHORTENED, AIR_NOTE_PRE_DELAY_SHORTENED, AIR_NOTE_SIZE_SHORTENED,
                               AIR_NOTE_REFLECTIONS_SHORTENED})
        EXPECT_STRNE(air_note_text(note), air_note_text(1u << 31)) << note;
}

TEST(CApi, DesignMakesNoAllocationLockOrSystemCall) {
    // Without a working guard the null results below would prove nothing, so the test stops here.
    ASSERT_TRUE(RealtimeGuard::available());
    {
        // The guard sees the shared library's own allocations: validate
        // builds its messages as strings.
        const MixerCoefficients c = broken_block();
        char text[4096];
        RealtimeGuard guard;
        air_validate(&c, text, sizeof text, nullptr);
        // A control for the guard: it must catch a call known to allocate before its silence about
        // air_design can count as evidence.
        ASSERT_STREQ(guard.first_forbidden_call(), "malloc");
    }
    // Presets and tables read once before, as a host would at start-up.
    AirSettings settings[8];
    const std::int32_t presets = air_preset_count();
    // Protects the fixed array above: a ninth preset stops the test here instead of writing past
    // the end.
    ASSERT_LE(presets, 8);
    for (std::int32_t p = 0; p < presets; ++p) air_preset_settings(air_preset_name(p), &settings[p]);
    AirSettings bad = settings[0];
    // Set directly, because air_set would refuse 99 and the error path could not be reached.
    bad.decay_s = 99;
    for (double rate : k_rates) {
        for (std::int32_t p = 0; p < presets; ++p) {
            MixerCoefficients c;
            AirDesignReport r;
            RealtimeGuard guard;
            // The status is kept and checked after the guard has been read, so that gtest's own
            // work on a failure is not blamed on the design.
            const int status = air_design(&settings[p], rate, &c, &r);
            EXPECT_EQ(guard.first_forbidden_call(), nullptr) << air_preset_name(p) << " " << rate;
            EXPECT_EQ(status, AIR_OK);
        }
        MixerCoefficients c;
        RealtimeGuard guard;
        // Refusals are held to the same rule as successes, once for a bad setting and once for a
        // bad rate.
        EXPECT_EQ(air_design(&bad, rate, &c, nullptr), AIR_SETTING_OUT_OF_RANGE);
        EXPECT_EQ(air_design(&settings[0], 1.0, &c, nullptr), AIR_RATE_OUT_OF_RANGE);
        EXPECT_EQ(guard.first_forbidden_call(), nullptr) << "error paths at " << rate;
    }
}

TEST(CApi, TheTailLimitIsTheHostsRuleForTheDesign) {
    for (const double rate : {8000.0, 44100.0, 192000.0}) {
        for (std::int32_t p = 0; p < air_preset_count(); ++p) {
            AirSettings s;
            ASSERT_EQ(air_preset_settings(air_preset_name(p), &s), AIR_OK);
            MixerCoefficients c;
            AirDesignReport r;
            ASSERT_EQ(air_design(&s, rate, &c, &r), AIR_OK);
            // bit_cast compiles only while both structs have the same size, so a field added to
            // one alone breaks the build.
            const auto hs = std::bit_cast<host::Settings>(s);
            host::Blocks blocks;
            const host::DesignReport want = host::design_into(hs, rate, blocks);
            // The expected limit comes from the C++ report through the host's own rule; the C side
            // gets there from the C report alone.
            EXPECT_EQ(air_tail_max_frames(&r, rate), host::tail_rule(want, rate).limit)
                << air_preset_name(p) << " at " << rate;
        }
    }
    AirSettings s;
    air_default_settings(&s);
    MixerCoefficients c;
    AirDesignReport r, failed;
    ASSERT_EQ(air_design(&s, 48000, &c, &r), AIR_OK);
    // Gives a report that carries a failure, for the checks below that such a report has no tail.
    EXPECT_EQ(air_design(&s, 1.0, &c, &failed), AIR_RATE_OUT_OF_RANGE);
    std::vector<float> tail(2 * 64, 1.0f);
    EXPECT_EQ(air_tail_max_frames(nullptr, 48000), -1);
    EXPECT_EQ(air_tail_max_frames(&failed, 48000), -1);
    EXPECT_EQ(air_tail_length(tail.data(), 64, &failed, 48000), -1);
    // Here the report is good and the rate is at fault: zero, one below the range, one above it,
    // and NaN, which fails every ordered comparison and so slips past a check written as "too low
    // or too high".
    for (const double rate : {0.0, 7999.0, 384001.0, double(NAN)}) {
        EXPECT_EQ(air_tail_max_frames(&r, rate), -1) << rate;
        EXPECT_EQ(air_tail_length(tail.data(), 64, &r, rate), -1) << rate;
    }
}

TEST(CApi, TheTailFunctionsRefuseAReportNoDesignGives) {
    AirSettings s;
    air_default_settings(&s);
    MixerCoefficients c;
    AirDesignReport designed;
    ASSERT_EQ(air_design(&s, 48000, &c, &designed), AIR_OK);
    struct Case {
        const char* name;
        double decay_s;
        std::int32_t first_tap_frames, last_tap_frames;
    };
    // The designed figures fill the columns a row does not mean to spoil, so each row has a single
    // fault.
    const std::int32_t first = designed.first_tap_frames, last = designed.last_tap_frames;
    // A decay of 1e6 s at 48000 Hz is 4.8e10 frames, far past int32_t's 2147483647, and 1e300 fits
    // no integer type at all. Both must be caught before a conversion. INT32_MAX as the last
    // reflection leaves no room to add anything to it.
    const Case cases[] = {
        {"decay NaN", NAN, first, last},
        {"decay +inf", HUGE_VAL, first, last},
        {"decay -inf", -HUGE_VAL, first, last},
        {"decay negative", -1.0, first, last},
        {"a decay whose limit no int32_t holds", 1e6, first, last},
        {"a decay beyond every integer", 1e300, first, last},
        {"first reflection before the input", 0.6, -1, last},
        {"latest reflection before the earliest", 0.6, first, first - 1},
        {"latest reflection at the end of int32_t", 0.6, first, INT32_MAX},
    };
    for (const Case& k : cases) {
        // The copy keeps its AIR_OK status, so the refusal has to come from the figures and not
        // from the status.
        AirDesignReport r = designed;
        r.decay_s = k.decay_s;
        r.first_tap_frames = k.first_tap_frames;
        r.last_tap_frames = k.last_tap_frames;
        std::vector<float> tail(2 * 64, 1.0f);
        EXPECT_EQ(air_tail_max_frames(&r, 48000), -1) << k.name;
        EXPECT_EQ(air_tail_length(tail.data(), 64, &r, 48000), -1) << k.name;
        // A refused report must be noticed before the fade, which writes into the caller's
        // samples.
        EXPECT_EQ(tail, std::vector<float>(2 * 64, 1.0f)) << k.name << ": the tail was changed";
    }
    // The edges a design can have are taken: no decay, no reflections.
    AirDesignReport edge = designed;
    edge.decay_s = 0;
    edge.first_tap_frames = edge.last_tap_frames = 0;
    // The 4800 frames are 100 ms at 48000 Hz, added to a first reflection at 0.
    EXPECT_EQ(air_tail_max_frames(&edge, 48000), 4800);  // the hold alone: nothing to fall
}

TEST(CApi, TailKeepsUpToTheLastAudibleFrameBeforeTheQuietHold) {
    const double rate = 48000;
    AirSettings s;
    air_default_settings(&s);
    MixerCoefficients c;
    AirDesignReport r;
    ASSERT_EQ(air_design(&s, rate, &c, &r), AIR_OK);
    const std::int32_t cap = air_tail_max_frames(&r, rate);
    // Decay is given as the time for 60 dB, so twice that many seconds covers 120 dB.
    ASSERT_GT(cap, r.last_tap_frames + 2 * r.decay_s * rate);  // a 120 dB fall at the designed decay
    const std::int32_t hold = r.first_tap_frames + 4800;       // first reflection + 100 ms
    // One level on each side of what counts as audible, so the rows do not depend on the exact
    // threshold.
    const float loud = 0.01f, quiet = 1e-5f;                   // -40 dBFS and -100 dBFS
    struct Case {
        const char* name;
        std::vector<std::int32_t> loud_frames;
        std::int32_t want;
    };
    // Loud at 100 and 100 + hold - 1 leaves hold - 2 quiet frames between them, too few to end the
    // tail, so the length is the last loud index plus one: 100 + hold. Moving the later frame to
    // 100 + hold + 1 leaves exactly hold quiet frames; the tail then ends after frame 100, at a
    // length of 101.
    const Case cases[] = {
        {"all quiet", {}, 0},
        {"one audible frame", {0}, 1},
        {"a gap shorter than the hold", {0, 100, 100 + hold - 1}, 100 + hold},
        {"a gap of the hold ends the tail", {0, 100, 100 + hold + 1}, 101},
        {"audible to the end: faded, cut at the limit", {}, cap},
    };
    for (const Case& k : cases) {
        // A fresh buffer for each row, because air_tail_length may fade the samples it is given.
        std::vector<float> tail(2 * static_cast<std::size_t>(cap), quiet);
        // The last row is recognised by its wanted length and its empty list; it is loud
        // throughout instead of quiet.
        if (k.want == cap && k.loud_frames.empty()) std::fill(tail.begin(), tail.end(), 1.0f);
        // Only the second channel of the frame is made loud, so a function that looked at the
        // first alone would fail.
        for (std::int32_t f : k.loud_frames) tail[2 * f + 1] = loud;
        EXPECT_EQ(air_tail_length(tail.data(), cap, &r, rate), k.want) << k.name;
    }
    // The fade: the last 10 ms fall linearly to 1/480 of the level.
    std::vector<float> tail(2 * static_cast<std::size_t>(cap), 1.0f);
    air_tail_length(tail.data(), cap, &r, rate);
    // At 48000 Hz 10 ms is 480 frames, cap - 480 to cap - 1. The gain is the number of frames left
    // over 480: 480/480 at the first, 1/480 at the last. Frame cap - 481 lies before the fade.
    EXPECT_EQ(tail[2 * (cap - 481)], 1.0f);
    EXPECT_EQ(tail[2 * (cap - 480)], 1.0f);
    EXPECT_EQ(tail[2 * (cap - 1)], static_cast<float>(1.0 / 480.0));
    EXPECT_EQ(air_tail_length(nullptr, cap, &r, rate), -1);
    // No frames is a valid tail of length 0, unlike the null buffer above, which is an error.
    EXPECT_EQ(air_tail_length(tail.data(), 0, &r, rate), 0);
}

TEST(CApi, TheAutoLoaderOpensTheChosenLibraryBesideTheDesigner) {
    AirLibraryChoice choice;
    ASSERT_EQ(air_choose_library(&choice), AIR_OK);
    const host::LibraryChoice want = host::choose_library(host::detect_cpu());
    EXPECT_EQ(choice.generation, want.generation);
    EXPECT_EQ(std::string(choice.name), want.name());
    EXPECT_EQ(std::string(choice.reason), want.reason);

    AirLibrary* library = nullptr;
    // Starts non-empty, so the empty message expected after success shows that the loader cleared
    // it.
    char error[512] = "x";
    ASSERT_EQ(air_load_auto(&library, nullptr, error, sizeof error), AIR_OK) << error;
    EXPECT_STREQ(error, "");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(air_library_proc(library), nullptr);
    // Copied into a string, since the pointer belongs to the library and dies when it is closed.
    const std::string path = air_library_path(library);
    // Turns a name such as gen3/GENERIC into /gen3/libGuitarAirMixer_QX_GENERIC.so by replacing
    // the slash at index 4.
    const std::string tail = "/" + want.name().replace(4, 1, "/libGuitarAirMixer_QX_") + ".so";
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << path;
    // What precedes the file name must be the build folder itself: no folder was named, so the
    // loader had to find it from the designer's own place.
    EXPECT_EQ(path.substr(0, path.size() - tail.size()), AIR_BUILD_DIR);
    air_library_close(library);
}

TEST(CApi, TheLoaderNamesWhatFailedAndTakesOnlyClassNames) {
    struct Case {
        std::int32_t generation;
        const char* processor_class;
        const char* folder;
        const char* says;
    };
    // The first two rows name a valid class and fail when the library is opened. The other three
    // are refused before any path is built: a generation above 3, characters outside capitals,
    // digits and underscore, and an empty class.
    const Case cases[] = {
        {3, "NOSUCH", nullptr, "libGuitarAirMixer_QX_NOSUCH.so cannot be loaded"},
        {3, "GENERIC", "/nonexistent", "/nonexistent/gen3/libGuitarAirMixer_QX_GENERIC.so cannot be loaded"},
        {4, "GENERIC", nullptr, "no library gen4/GENERIC"},
        {3, "../../etc/GENERIC", nullptr, "no library gen3/../../etc/GENERIC"},
        {3, "", nullptr, "no library gen3/"},
    };
    for (const Case& k : cases) {
        // A non-null dummy, never dereferenced, so the check below proves that the loader nulls
        // the pointer on failure.
        AirLibrary* library = reinterpret_cast<AirLibrary*>(1);
        char error[512] = "";
        EXPECT_EQ(air_load_library(k.generation, k.processor_class, k.folder, &library, error, sizeof error),
                  AIR_LIBRARY_NOT_LOADED)
            << k.processor_class;
        EXPECT_EQ(library, nullptr);
        // Searches for a part of the message, since the rest holds the system's own reason and the
        // folder.
        EXPECT_NE(std::string(error).find(k.says), std::string::npos) << error;
    }
    // A message cut to the caller's buffer stays terminated.
    AirLibrary* library = nullptr;
    char small[8];
    EXPECT_EQ(air_load_library(3, "NOSUCH", nullptr, &library, small, sizeof small), AIR_LIBRARY_NOT_LOADED);
    // Eight bytes hold seven characters and the terminator, so a length of 7 shows the message was
    // cut and still closed.
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST(CApi, VersionIsTheProjectVersion) { EXPECT_STREQ(air_version(), AIR_PROJECT_VERSION); }

}  // namespace
