// From musical settings to a coefficient block, and the rules any block must
// keep to be a stable, well-laid-out ambience.
//
// The conveyor: the main ring's write position moves down one pair per
// frame, so a station at relative position +2d works on what was written
// there d frames ago. design() lays the stations out in this order, all
// relative to the write pair w and all within one lap of the ring:
//
//   w (send) -> the pre-delay, then the reflections (taps 1-4 and 6-9, the
//   cross-fed tap in their middle) -> h (output allpass write)
//   -> p = h + 2 (in-line filter 1, damping) -> r = p + 2 (in-line filter 2,
//   low cut) -> u = r + 4 (coupled allpass output, diffusion) -> loop taps
//   in (u, v) -> v = h + 2*D (output allpass read) <= 65534
//
// Everything from h to v recirculates: the output allpass feeds what it
// reads at v back in at h, and the loop taps feed back what they read. Each
// filter finds its own previous output one pair above its station, and
// the output allpass's delay line ends before the send (validate() checks
// both).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "airhost/diffuser.h"
#include "airhost/rate_range.h"
#include "airhost/settings.h"
#include "airhost/validate.h"
#include "kernel/mixer_records.h"

namespace air::host {

inline constexpr int k_ring_frames = MIXER_MAIN_RING_FLOATS / 2;  // 32768 pairs
inline constexpr int k_secondary_frames = MIXER_SECONDARY_RING_FLOATS / 2;

enum class DesignStatus : int { ok = 0, setting_out_of_range = 1, rate_out_of_range = 2 };

// What the designer had to give up at this rate: bit flags in
// DesignReport::notes, each with one sentence from note_text().
enum DesignNote : std::uint32_t {
    k_note_decay_shortened = 1u << 0,
    k_note_pre_delay_shortened = 1u << 1,
    k_note_size_shortened = 1u << 2,
    k_note_reflections_shortened = 1u << 3,
};

// The outcome of one design: a status, the notes, and figures of the
// layout, in frames unless the name says otherwise, for printouts and tests.
struct DesignReport {
    DesignStatus status = DesignStatus::ok;
    const SettingInfo* bad_setting = nullptr;  // the first setting out of range, when status says so
    std::uint32_t notes = 0;                   // DesignNote flags
    int pre_delay_frames = 0;
    int first_tap_frames = 0;  // from the input to the earliest reflection
    int last_tap_frames = 0;   // from the input to the latest reflection
    int coupled_ap_delay = 0;  // the diffuser inside the loop
    int output_ap_delay = 0;   // the loop's lap, from the output allpass's write to its read
    double decay_s = 0;        // the decay the block was shaped for
    double room_m = 0;         // the room size the layout follows
    double taps_end_s = 0;     // the latest early reflection, from the input
    // With two networks (fine quality): the second one's lap; 0 with one.
    int second_loop_frames = 0;
};

// In fine quality a second network runs beside the first, fed by the same
// input diffuser: the same settings with a lap 1/k_second_lap_ratio of the
// first's (up to a longest lap of its own), a shorter coupled allpass, a
// smaller turn a lap and reflections on places of their own, so that
// neither network's period, nor their reflections, stand out of their sum.
// Each network's send is 1/sqrt 2 of the wet level (the second's in
// opposite polarity), so their tails, uncorrelated, add to it. The dry
// signal is the first network's alone. The ratio was chosen with the
// second network's longest lap, turn and coupled allpass by the tail's
// periodicity over the presets at 0.35 to 4 s and 44.1 to 96 kHz: what is
// left is each network's own return after a few laps, at half its height.
inline constexpr double k_second_lap_ratio = 1.36;
bool two_networks(const Settings& settings) noexcept;

// What one design gives a network to run: the kernel's block, in fine
// quality the second kernel's beside it, and the input diffuser's in front
// of both. Each kernel's block is at its share of the wet level, so the
// first alone is 3 dB quiet in fine quality (one kernel sounds the whole
// ambience in eco).
struct Blocks {
    MixerCoefficients c{};
    // The second network's block, in fine quality (has_second).
    MixerCoefficients second{};
    bool has_second = false;
    DiffuserBlock diffuser;
    const MixerCoefficients* second_block() const { return has_second ? &second : nullptr; }
};

// Every block of these settings at this rate, in one call. Real-time safe:
// no allocation, no exception, no lock, no system call, bounded time.
// `out` is written only when the status is ok. The caller's x87 precision
// and rounding never reach the blocks: on 32-bit x86 it computes in the x87
// environment it sets and hands the caller's back
// (numeric/x87_environment.h), as ring_loop_peak() and tail_rule() do.
DesignReport design_into(const Settings& settings, double sample_rate, Blocks& out) noexcept;

// One plain sentence per note flag and per status, in static storage.
const char* note_text(std::uint32_t one_note) noexcept;
const char* status_text(DesignStatus status) noexcept;

// design() for tools: the blocks with their report and notes in words.
struct Design : Blocks {
    // What the designer had to shorten to fit the ring at this rate, in
    // plain words with the figures; empty when every setting was met.
    std::vector<std::string> notes;
    DesignReport report;  // the figures of the layout; its status is ok
};

// design_into() for tools: throws std::invalid_argument for settings out of
// range or a sample rate outside k_min_rate to k_max_rate, and std::logic_error if
// the block breaks a rule of validate().
Design design(const Settings& settings, double sample_rate);

// Tap offsets and gains by tap number (1..20), through the interleaved
// fields of the record.
std::int32_t& tap_offset(MixerCoefficients& c, int k);
float& tap_gain(MixerCoefficients& c, int k);
std::int32_t tap_offset(const MixerCoefficients& c, int k);
float tap_gain(const MixerCoefficients& c, int k);

}  // namespace air::host
