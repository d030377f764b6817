// The LV2 entry: ports, instance life cycle and run().
//
// run() reads the controls, hands changed settings to the engine (which
// designs with design_into, the designer's real-time form) and processes
// the block. A control the host has not connected keeps its default; a
// value outside its range (an infinity too) is clamped, and one that is not
// a number stands for the default, so no host can put the designer out of
// its range.
#include <lv2/core/lv2.h>

#include <cstring>
#include <new>

#include "airhost/engine.h"
#include "ports.h"

namespace air::lv2 {
namespace {

struct Plugin {
    explicit Plugin(double rate) : engine(rate, &GuitarAirMixerProc) {
        const host::Settings defaults;
        const auto table = host::setting_table();
        for (std::size_t i = 0; i < table.size(); ++i)
            seen[i] = static_cast<float>(control_from_setting(table[i], defaults.*(table[i].field)));
    }

    // Runs the kernel compiled into this binary.
    host::Engine engine;
    const float* in[2] = {};
    float* out[2] = {};
    const float* enabled = nullptr;
    const float* controls[k_max_settings] = {};

    // What run() last saw, to call the designer only when something moved.
    float seen[k_max_settings] = {};
    bool seen_enabled = true;
    bool started = false;
};

host::Settings settings_from_controls(Plugin& p) {
    host::Settings s;
    const host::Settings defaults;
    const auto table = host::setting_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& info = table[i];
        const double fallback = defaults.*(info.field);
        // A control the host has not connected (or disconnected) keeps the
        // value it had, at first the default.
        const float value = p.controls[i] ? *p.controls[i] : p.seen[i];
        p.seen[i] = value;
        s.*(info.field) = setting_from_control(info, value, fallback);
    }
    return s;
}

bool controls_moved(const Plugin& p) {
    const auto table = host::setting_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!p.controls[i]) continue;
        const float v = *p.controls[i];
        // Bitwise, so that a NaN the host keeps sending is not a change each block.
        if (std::memcmp(&v, &p.seen[i], sizeof v) != 0) return true;
    }
    return false;
}

bool enabled_now(const Plugin& p) { return !p.enabled || enabled_from_control(*p.enabled); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    if (!host::Engine::rate_supported(rate)) return nullptr;
    if (host::setting_table().size() > k_max_settings) return nullptr;
    return new (std::nothrow) Plugin(rate);
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    auto& p = *static_cast<Plugin*>(handle);
    switch (port) {
        case k_port_in_0:
        case k_port_in_1:
            p.in[port - k_port_in_0] = static_cast<const float*>(data);
            return;
        case k_port_out_0:
        case k_port_out_1:
            p.out[port - k_port_out_0] = static_cast<float*>(data);
            return;
        case k_port_enabled:
            p.enabled = static_cast<const float*>(data);
            return;
        default:
            if (port >= k_first_setting_port && port < port_count())
                p.controls[port - k_first_setting_port] = static_cast<const float*>(data);
    }
}

// The tail starts again from silence; the controls are read at the first run.
void activate(LV2_Handle handle) {
    auto& p = *static_cast<Plugin*>(handle);
    p.engine.clear();
    p.started = false;
}

void run(LV2_Handle handle, uint32_t frames) {
    auto& p = *static_cast<Plugin*>(handle);
    const bool enabled = enabled_now(p);
    if (!p.started) {
        p.engine.set_enabled(enabled);
        p.engine.start(settings_from_controls(p));
        p.seen_enabled = enabled;
        p.started = true;
    } else {
        if (controls_moved(p)) p.engine.change(settings_from_controls(p));
        if (enabled != p.seen_enabled) {
            p.engine.set_enabled(enabled);
            p.seen_enabled = enabled;
        }
    }
    // LV2 counts frames unsigned, the engine in int: hand it at most
    // 2^30 frames a call.
    constexpr uint32_t k_most = 1u << 30;
    const float* in0 = p.in[0];
    const float* in1 = p.in[1];
    float* out0 = p.out[0];
    float* out1 = p.out[1];
    while (frames > 0) {
        const uint32_t n = frames < k_most ? frames : k_most;
        p.engine.process(in0, in1, out0, out1, static_cast<int>(n));
        if (in0) in0 += n;
        if (in1) in1 += n;
        if (out0) out0 += n;
        if (out1) out1 += n;
        frames -= n;
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor k_descriptor = {k_plugin_uri, instantiate, connect_port, activate,
                                     run,          deactivate,  cleanup,      extension_data};

}  // namespace
}  // namespace air::lv2

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &air::lv2::k_descriptor : nullptr;
}
