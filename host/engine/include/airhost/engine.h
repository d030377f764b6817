// The ambience for a real-time host: one kernel entry (the kernel compiled
// into the host from a row of the library table, or a library loaded at run
// time), the networks it runs on, and what makes settings that move while
// audio runs inaudible. Every front-end (the plugin, the C instance API,
// Python, airmix render) runs its audio through this one class.
//
// A block of the host is cut into chunks of at most k_chunk frames; every
// chunk goes through one of these paths:
//
//   steady    one kernel call per chunk with the current block, so fixed
//             settings sound exactly as the offline tool renders them
//   ramping   the gains of the block glide to the new values along a
//             raised cosine: send and dry levels frame by frame around the
//             kernel, the other gains in steps of k_glide_frames
//   building  the second network starts on the same input (faded in, so
//             that no reflection starts with a step) while the first is
//             still heard
//   fading    equal-power crossfade of the two networks' ambience, with the
//             dry signal crossfaded in amplitude (both networks carry the
//             same dry signal, so equal power would lift it by 3 dB)
//
// A settled block of clean input (steady, heard in full, no onset) skips
// the chunks and goes to the network whole. With one kernel and the
// diffuser off that is one kernel call, whatever the block's size, so a
// library that rounds its state where a call ends (the x87 ones) sounds as
// when the host calls it itself. With the diffuser running, or a second
// kernel, the network cuts every run into calls of at most k_network_chunk
// frames, counted from the start of the run; such a library then also
// rounds its state at those cuts, which fall where the host's block and
// the chunks put them.
//
// A change whose block keeps every ring offset of the current one ramps; a
// change that moves any offset cannot (the rings hold signal laid out for
// the old offsets) and goes through building and fading. Changes that come
// while one is under way wait as one pending target, the latest.
//
// Flush policy: the kernel sets its own flush modes (flush-to-zero,
// denormals-are-zero) for each call; the Engine finds out at construction
// which ones its entry sets, and runs its own arithmetic around the kernel
// (the dry signal beside the diffuser, glides, crossfades, bypass) under the
// same modes, so that a subnormal input reaches the output no more than it
// does through the kernel's own dry path.
//
// Bypass: set_enabled(false) crossfades from the processed signal to the
// input; the networks then stop, and start again from silence when enabled.
// With the trails setting on, the input stops feeding the networks along
// the same curve instead, the ambience stays in full over the input, and
// the networks stop only when the tail rule (tail.h) says the tail has
// ended; enabled again before that, the input feeds the same networks
// again. The trails setting takes effect when no bypass is under way: while
// a tail rings out it ends as it began.
//
// Bad audio: an input sample that is not finite, or beyond k_input_limit,
// becomes silence before the networks; a network whose output is ever not
// finite starts again from silence in the same chunk.
//
// Nothing here allocates, locks, throws or calls the system once the
// Engine exists; time per frame is bounded.
#pragma once

#include <cstdint>

#include "airhost/design.h"
#include "airhost/diffuser.h"
#include "airhost/glide.h"
#include "airhost/tail.h"
#include "kernel/mixer_records.h"

namespace air::host {

// The longest run of frames a network takes in one call.
inline constexpr int k_network_chunk = 256;

// One kernel's state block and its two rings. The rings start on cache
// lines, so that no pair of floats straddles two.
struct Tail {
    MixerState state;
    alignas(64) float main_ring[MIXER_MAIN_RING_FLOATS];
    alignas(64) float secondary_ring[MIXER_SECONDARY_RING_FLOATS];
    void reset() noexcept;
};

// One network: the input diffuser and the kernel behind it, and in fine
// quality a second kernel beside the first on the same diffused input
// (design.h), its ambience added to the first's. The diffuser belongs to
// the network, not to the engine, because its delays follow the decay: a
// block that moves them crossfades to a second network as one that moves
// a ring offset does.
struct Network {
    Tail tails[2];
    Diffuser diffuser;
    // With the diffuser running: the kernel's input pairs and the dry
    // signal of one chunk, each channel's; the second kernel's ambience.
    alignas(64) float diffused[2 * k_network_chunk];
    alignas(64) float dry[2][k_network_chunk];
    alignas(64) float second_out[2][k_network_chunk];
    int onset_left = 0;  // frames of input fade-in still to apply

    MixerState& state() noexcept { return tails[0].state; }

    void reset() noexcept;
    // Any frame count from 0; the outputs may be the inputs. `second` is
    // the second kernel's block, or null for one kernel. With an active
    // diffuser the kernels take the diffused input with their dry matrix
    // off, and the dry signal, formed as the kernel forms it, is added to
    // their output; split into calls of any length, the output is the
    // same. True when every output sample is finite.
    bool run(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second,
             const DiffuserBlock& d, const float* in0, const float* in1, float* out0, float* out1,
             int frames) noexcept {
        return run(kernel, c, second, d, in0, 1, in1, 1, out0, 1, out1, 1, frames);
    }
    // One kernel.
    bool run(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const DiffuserBlock& d, const float* in0,
             const float* in1, float* out0, float* out1, int frames) noexcept {
        return run(kernel, c, nullptr, d, in0, 1, in1, 1, out0, 1, out1, 1, frames);
    }
    // The same with a stride in floats per channel (a mono source passes
    // one buffer for both inputs).
    bool run(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second,
             const DiffuserBlock& d, const float* in0, int in0_stride, const float* in1, int in1_stride, float* out0,
             int out0_stride, float* out1, int out1_stride, int frames) noexcept;
    // run() in two parts, for a chunk whose kernel blocks move in steps
    // while the diffuser's stays: diffuse() takes the chunk's input (at
    // most k_network_chunk frames) through the active diffuser at once,
    // then run_diffused() runs the kernels on frames [at, at + frames) of
    // it with the input of those frames for the dry signal. Step by step,
    // the same output as run() on each step.
    void diffuse(const DiffuserBlock& d, const float* in0, const float* in1, int frames) noexcept;
    void run_diffused(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second, int at,
                      const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept;

private:
    // True when every output sample is finite.
    bool kernel_on_diffused(GuitarAirMixerProcFn kernel, const MixerCoefficients& c, const MixerCoefficients* second,
                            int at, const float* in0, int in0_stride, const float* in1, int in1_stride, float* out0,
                            int out0_stride, float* out1, int out1_stride, int frames) noexcept;
    // The second kernel on the input of n frames (at most k_network_chunk),
    // its ambience into second_out.
    void second_on(GuitarAirMixerProcFn kernel, const MixerCoefficients& second, const float* in0, int in0_stride,
                   const float* in1, int in1_stride, int n) noexcept;
};

class Engine {
public:
    static constexpr int k_chunk = k_network_chunk;
    // A glide's tone and decay weights move in steps of this many frames
    // (the send and dry levels move every frame; see begin_glide). Every
    // frame: steps of two put the staircase's half-rate component onto the
    // ring, near the top of the band, which took a long decay shortened
    // under a steady sine to 1.43 of the click test's bound (0.51 in steps
    // of one) and the worst single step (decay to 5 s without dry signal)
    // to 0.89 (0.33).
    static constexpr int k_glide_frames = 1;
    // Durations of the moves, in seconds.
    static constexpr double k_ramp_s = 0.010;       // a block that keeps its layout
    static constexpr double k_onset_s = 0.010;      // input fade-in of a network that starts mid-signal
    static constexpr double k_build_max_s = 0.150;  // longest wait before the crossfade: the longest first reflection
    static constexpr double k_fade_s = 0.040;       // equal-power crossfade between networks
    static constexpr double k_bypass_s = 0.020;     // between processed and input signal

    enum class Phase { steady, ramping, building, fading };

    // The rate must be one the designer accepts (rate_supported); the kernel
    // is the entry every network runs, and must outlive the Engine.
    Engine(double rate, GuitarAirMixerProcFn kernel) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    static bool rate_supported(double rate) noexcept;

    // Both networks back to silence; the next start() sets the block.
    void clear() noexcept;
    // The block for these settings, applied at once (after clear()).
    void start(const Settings& settings) noexcept;
    // New settings while running: a ramp, a crossfade, or the pending target.
    void change(const Settings& settings) noexcept;
    // start() and change() with the settings' design made by the caller
    // (design_into() at this Engine's rate, its status ok), for a caller
    // that needs the design's report at once: the settings are designed
    // once. A target that waits keeps its blocks.
    void start(const Settings& settings, const Blocks& blocks, const DesignReport& report) noexcept;
    void change(const Settings& settings, const Blocks& blocks, const DesignReport& report) noexcept;
    void set_enabled(bool enabled) noexcept;

    // Any frame count from 0; outputs may be the inputs; a null input is
    // silence and a null output is not written.
    void process(const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept;

    // Input samples beyond this magnitude (and every infinity and NaN) are
    // replaced by silence before the networks: 2^16, 96 dB above full
    // scale, is far beyond any signal, and a 1e30 would otherwise ring
    // through the whole tail. A host that wants every finite sample as it
    // is (airmix render) raises it to infinity.
    static constexpr float k_input_limit = 65536.0f;
    void set_input_limit(float limit) noexcept { input_limit_ = limit; }

    // Since the Engine was made: input samples replaced by silence, and
    // networks started again because their output was not finite.
    std::int64_t replaced_samples() const noexcept { return replaced_samples_; }
    std::int64_t cleared_networks() const noexcept { return cleared_networks_; }

    // The flush modes the kernel sets in a call, as MXCSR bits (flush-to-
    // zero 0x8000, denormals-are-zero 0x0040; 0 off x86 or for an entry
    // that leaves the caller's modes).
    std::uint32_t kernel_flush_modes() const noexcept { return flush_modes_; }

    Phase phase() const noexcept { return phase_; }
    bool has_pending() const noexcept { return has_pending_; }
    const MixerCoefficients& current() const noexcept { return running_; }
    // The second network's block, in fine quality; null with one network.
    const MixerCoefficients* current_second() const noexcept { return running_two_ ? &running2_ : nullptr; }
    const DiffuserBlock& current_diffuser() const noexcept { return running_diffuser_; }

private:
    struct Target {
        Blocks blocks;
        int first_tap_frames = 0;
        TailRule tail{};
    };

    bool design(const Settings& settings, Target& out) const noexcept;
    Target target_of(const Blocks& blocks, const DesignReport& report) const noexcept;
    void start_with(const Target* target, const Settings& settings) noexcept;
    // The target's blocks and tail rule become the running ones at once.
    void take(const Target& target) noexcept;
    // Follows the trails setting of `settings`, and true when they must
    // wait as the pending target (a move is under way), kept as such.
    bool waits(const Settings& settings) noexcept;
    void apply(const Target& target) noexcept;
    // The pending target, designed now unless it came designed; false when
    // there is none or the designer refuses it.
    bool take_pending(Target& out) const noexcept;
    std::uint32_t probe_flush_modes() noexcept;
    void process_chunks(const float* in0, const float* in1, float* out0, float* out1, int frames) noexcept;
    void begin(const Target& target) noexcept;
    void finish_move() noexcept;
    int frames_to_boundary() const noexcept;
    void render_chunk(const float* in0, const float* in1, float* out0, float* out1, int n) noexcept;
    void take_input(const float* in0, const float* in1, int n) noexcept;
    void restart_from_bypass() noexcept;
    static void write_output(const float (&from)[2][k_chunk], float* out0, float* out1, int n) noexcept;
    void move_bypass(int n) noexcept;
    void run_phase(int n) noexcept;
    void advance_phase(int n) noexcept;
    void finish_bypass_chunk(float* out0, float* out1, int n, bool ringing) noexcept;
    void run_active(float* out0, float* out1, int n, bool with_dry) noexcept;
    void run_incoming(int n) noexcept;
    void begin_glide() noexcept;
    void glide(Network& net, const float* i0, const float* i1, float* out0, float* out1, int n) noexcept;
    static void scale_input_history(MixerState& st, int ch, double factor) noexcept;
    void mix_fade(float* out0, float* out1, int n) noexcept;
    void bypass_gains(int n) noexcept;
    void mix_bypass(float* out0, float* out1, int n) noexcept;
    bool trail_ended(int n) noexcept;
    // What `net` reads for the next n frames: the block as it came, or
    // faded in by the network's onset while that lasts.
    struct Inputs {
        const float* ch0;
        const float* ch1;
    };
    Inputs onset_inputs(Network& net, int n) noexcept;
    // The input stage: what both networks take in, worked on in place in
    // in_ before the kernel's send (bypass and the crossfade's dry path
    // read the same buffer). Today it passes the input through unchanged,
    // so a settled block may skip the chunks and run the host's buffers in
    // one kernel call; a stage that changes the input sets this false.
    static constexpr bool k_input_stage_passes = true;
    void input_stage(int n) noexcept;
    // Steady, heard in full, no onset: a block may go to the kernel as it is.
    bool settled() const noexcept;
    // Every sample finite and within the input limit.
    bool clean(const float* in, int n) const noexcept;
    void replace_bad_input(int n) noexcept;
    void recover(Network& net, float* out0, float* out1, int n, const MixerCoefficients* dry, const float* i0,
                 const float* i1) noexcept;
    Network& active() noexcept { return networks_[active_]; }
    Network& incoming() noexcept { return networks_[1 - active_]; }

    double rate_;
    GuitarAirMixerProcFn kernel_;
    std::uint32_t flush_modes_ = 0;
    int ramp_frames_, onset_frames_, build_max_frames_, fade_frames_, bypass_frames_;

    Network networks_[2];
    int active_ = 0;
    MixerCoefficients running_{};
    // The second kernel's block beside running_, when running_two_; the
    // same for the incoming network (and in glide_ for the ramp).
    MixerCoefficients running2_{};
    bool running_two_ = false;
    DiffuserBlock running_diffuser_{};

    Phase phase_ = Phase::steady;
    int phase_pos_ = 0;
    int phase_len_ = 0;
    MixerCoefficients incoming_c_{};
    MixerCoefficients incoming2_{};
    bool incoming_two_ = false;
    DiffuserBlock incoming_diffuser_{};
    // The ramp under way (Phase::ramping): its ends and how each gain moves.
    Glide glide_;

    // Designed only when its move starts, so that a host moving a control
    // every block calls the designer once per move, not once per block.
    bool has_pending_ = false;
    Settings pending_{};
    // A pending target that came with its design (change() with blocks).
    bool pending_designed_ = false;
    Target pending_target_{};

    float input_limit_ = k_input_limit;
    std::int64_t replaced_samples_ = 0;
    std::int64_t cleared_networks_ = 0;

    bool enabled_ = true;
    bool processing_ = true;
    int bypass_pos_ = 0;  // 0 = input only, bypass_frames_ = processed only
    // The trails setting as last given, and as the bypass under way follows it.
    bool trails_ = false, trailing_ = false;
    // The tail rule of the latest block, and how far the ring-out has got
    // since the input stopped feeding the networks.
    TailRule tail_{};
    std::int64_t trail_index_ = 0, trail_quiet_ = 0;
    // Per frame of a chunk under a bypass move: where it lies on the
    // bypass curve (1 = processed), and the input as it came.
    double bypass_gain_[k_network_chunk] = {};
    float raw_[2][k_network_chunk] = {};

    // Scratch for one chunk: the input (the host may process in place), the
    // onset-shaped input of a starting network, and the two networks' output.
    float in_[2][k_chunk] = {};
    float shaped_[2][k_chunk] = {};
    float a_[2][k_chunk] = {};
    float b_[2][k_chunk] = {};
    float glide_in_[2][k_chunk] = {};
    // Where frame i of a ramp lies on its raised cosine: smooth_step((i + 1)
    // / ramp length), worked out once at the rate; the longest ramp is that
    // of the highest rate.
    static constexpr int k_most_ramp_frames = static_cast<int>(k_ramp_s * k_max_rate + 0.5);
    float ramp_curve_[k_most_ramp_frames] = {};
};

// True when the two blocks put every station at the same ring offset, so
// that one can glide into the other.
bool same_layout(const MixerCoefficients& a, const MixerCoefficients& b) noexcept;

}  // namespace air::host
