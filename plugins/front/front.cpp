/*
 * Carries parameter values from a host's threads to the engine on the audio thread. Setters store
 * one atomic float per table row and raise a shared flag; process() takes the flag, rebuilds the
 * whole Settings from those floats and hands it to the engine. prepare() has to succeed before
 * process() runs the engine, and until then the input is copied through. tail_frames() designs
 * from the same floats without the engine and shares a second flag with process().
 */
#include "airplugin/front.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "airhost/tail.h"

namespace air::plugin {

namespace {

// The rows the front holds a parameter for: the whole table, which
// prepare() refuses to run when it is longer than a Settings can hold.
std::size_t held_rows() { return std::min<std::size_t>(setting_count(), k_max_settings); }

}  // namespace

Front::Front(GuitarAirMixerProcFn kernel) noexcept : kernel_(kernel) {
    const host::Settings defaults;
    const auto table = host::setting_table();
    for (std::size_t i = 0; i < held_rows(); ++i) {
        defaults_[i] = parameter_from_setting(table[i], defaults.*(table[i].field));
        values_[i].store(defaults_[i], std::memory_order_relaxed);
    }
}

bool Front::prepare(double rate) {
    // A failed attempt leaves no engine, so asking again at the same rate tries again.
    if (engine_ && rate == rate_) return true;
    engine_.reset();
    rate_ = rate;
    started_ = false;
    if (host::Engine::rate_supported(rate) && setting_count() <= k_max_settings)
        engine_.reset(new (std::nothrow) host::Engine(rate, kernel_));
    return prepared();
}

void Front::reset() noexcept {
    if (engine_) engine_->clear();
    started_ = false;
}

float Front::parameter(std::uint32_t index) const noexcept {
    return index < held_rows() ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

void Front::set_parameter(std::uint32_t index, float value) noexcept {
    if (index >= held_rows()) return;
    const auto& info = host::setting_table()[index];
    // NaN needs its own branch because std::clamp would hand it back unchanged.
    value = std::isnan(value) ? defaults_[index]
                              : std::clamp(value, static_cast<float>(info.min), static_cast<float>(info.max));
    const float old = values_[index].exchange(value, std::memory_order_relaxed);
    // Bitwise, so that a value the host keeps sending is not a change each time.
    if (std::memcmp(&old, &value, sizeof value) != 0) moved_.store(true, std::memory_order_release);
}

void Front::load_preset(std::uint32_t index) noexcept {
    const auto all = host::presets();
    if (index >= all.size()) return;
    const auto table = host::setting_table();
    // Rows are stored one by one, so a block running meanwhile may take half a preset; each
    // changed row raises the flag again and a later block takes the rest.
    for (std::size_t i = 0; i < held_rows(); ++i)
        if (!table[i].is_switch)
            set_parameter(static_cast<std::uint32_t>(i),
                          parameter_from_setting(table[i], all[index].settings.*(table[i].field)));
}

host::Settings Front::settings() const noexcept {
    float v[k_max_settings] = {};
    for (std::size_t i = 0; i < held_rows(); ++i) v[i] = values_[i].load(std::memory_order_relaxed);
    return settings_from_parameters(v);
}

std::uint32_t Front::tail_frames(double rate) const noexcept {
    // Cleared before the settings are read: clearing it afterwards could wipe out a change that
    // process() took during the design.
    tail_stale_.store(false, std::memory_order_relaxed);
    if (!host::Engine::rate_supported(rate)) return 0;
    host::Blocks blocks;
    const host::DesignReport report = host::design_into(settings(), rate, blocks);
    if (report.status != host::DesignStatus::ok) return 0;
    const std::int64_t limit = host::tail_rule(report, rate).limit;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, 0, UINT32_MAX));
}

bool Front::process(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t frames) noexcept {
    if (!engine_) {
        pass_through(in0, in1, out0, out1, frames);
        return false;
    }
    bool tail_moved = false;
    const bool enabled = !bypassed();
    if (!started_) {
        // The start reads every parameter, so a move still pending would otherwise count as a
        // change in the next block.
        moved_.store(false, std::memory_order_relaxed);
        engine_->set_enabled(enabled);
        engine_->start(settings());
        seen_enabled_ = enabled;
        started_ = true;
    } else {
        // The flag is taken before the values are read, so a move arriving during the read raises
        // it again for the next block. Acquire pairs with the setter's release, making the value
        // stored before the flag visible here.
        if (moved_.exchange(false, std::memory_order_acquire)) {
            engine_->change(settings());
            // Only the step from false to true reports; a flag already set means the host has been
            // told.
            tail_moved = !tail_stale_.exchange(true, std::memory_order_relaxed);
        }
        if (enabled != seen_enabled_) {
            engine_->set_enabled(enabled);
            seen_enabled_ = enabled;
        }
    }
    // Formats count frames unsigned, the engine in int: at most 2^30 frames a call.
    constexpr std::uint32_t k_most = 1u << 30;
    while (frames > 0) {
        // For example, 3,000,000,000 frames run as two pieces of 1,073,741,824 and one of
        // 852,516,352.
        const std::uint32_t n = frames < k_most ? frames : k_most;
        engine_->process(in0, in1, out0, out1, static_cast<int>(n));
        // A null pointer must stay null for the later pieces, so it is not advanced.
        if (in0) in0 += n;
        if (in1) in1 += n;
        if (out0) out0 += n;
        if (out1) out1 += n;
        frames -= n;
    }
    return tail_moved;
}

// At a rate the designer refuses: the input unchanged.
void Front::pass_through(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t frames) noexcept {
    const float* in[2] = {in0, in1};
    float* out[2] = {out0, out1};
    for (int c = 0; c < 2; ++c) {
        if (!out[c]) continue;
        if (!in[c])
            std::memset(out[c], 0, frames * sizeof(float));
        else if (out[c] != in[c])
            std::memmove(out[c], in[c], frames * sizeof(float));
    }
}

}  // namespace air::plugin
