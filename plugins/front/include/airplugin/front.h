// What every plugin format does between its host and the engine: the
// parameters (controls.h), the engine for the host's rate, the bypass, the
// presets and the tail. Each format's wrapper only carries its host's calls
// here: the LV2 plugin copies its control ports in before each run, the
// DPF plugin (VST3, CLAP, the standalone) forwards its parameter, program,
// tail and run calls.
//
// Threads: parameters, the bypass and the presets may be set from any
// thread (a format's audio-thread events, the standalone's GUI) while
// process() runs on the audio thread: each value is an atomic float, and a
// flag says that one moved. prepare() allocates and belongs to the host's
// main thread; everything else makes no allocation, lock, system call or
// exception.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "airhost/engine.h"
#include "airplugin/controls.h"

namespace air::plugin {

class Front {
public:
    // The parameters at their defaults, the bypass off, no engine yet. The
    // kernel is the entry the engine runs, and must outlive the Front.
    explicit Front(GuitarAirMixerProcFn kernel) noexcept;
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // The engine for the host's rate, kept while the rate stays; false (and
    // no engine) at a rate the designer refuses or without the memory for
    // one. Without an engine process() passes the input through.
    bool prepare(double rate);
    bool prepared() const noexcept { return engine_ != nullptr; }

    // The tail starts again from silence; the parameters are read at the
    // next process().
    void reset() noexcept;

    // Whatever a host or a state sends, a parameter holds a value of its
    // range: NaN is the default, anything else is clamped (an infinity to
    // the end it points to), so that it reads back and saves as what the
    // plugin plays. An index past the table is ignored (and reads 0).
    float parameter(std::uint32_t index) const noexcept;
    void set_parameter(std::uint32_t index, float value) noexcept;
    bool bypassed() const noexcept { return bypassed_.load(std::memory_order_relaxed); }
    void set_bypassed(bool bypassed) noexcept { bypassed_.store(bypassed, std::memory_order_relaxed); }
    // Every parameter of the preset table's preset `index` but the
    // switches, which are the player's, not the preset's.
    void load_preset(std::uint32_t index) noexcept;
    host::Settings settings() const noexcept;

    // The engine's tail rule for the current settings at `rate`: the latest
    // reflection, the decay falling past the floor and its margin, and the
    // hold (airhost/tail.h); 0 where the designer refuses them. A host may
    // ask before the engine is made, or after its rate changed.
    std::uint32_t tail_frames(double rate) const noexcept;

    // Any frame count; a null input is silence and a null output is not
    // written; outputs may be the inputs, and a mono source may pass its one
    // buffer as both inputs. Moved parameters glide or crossfade (the
    // engine), and a bypass that moved crossfades to the input or back.
    // True when the block took new settings after the tail was last read,
    // once until it is read again: a format tells its host the tail changed.
    bool process(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t frames) noexcept;

private:
    void pass_through(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t frames) noexcept;

    GuitarAirMixerProcFn kernel_;
    std::unique_ptr<host::Engine> engine_;
    double rate_ = 0;
    float defaults_[k_max_settings] = {};
    std::atomic<float> values_[k_max_settings];
    std::atomic<bool> moved_{false};
    std::atomic<bool> bypassed_{false};
    // Set when the settings moved after the host last read the tail.
    mutable std::atomic<bool> tail_stale_{false};
    // Audio thread only: whether the engine has started since reset(), and
    // the bypass it was last given.
    bool started_ = false;
    bool seen_enabled_ = true;
};

}  // namespace air::plugin
