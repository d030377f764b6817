// The LV2 entry: ports, instance life cycle and run().
//
// run() copies the control ports into the plugin front (airplugin/front.h),
// which hands moved settings to the engine and processes the block. A
// control the host has not connected keeps the value it had, at first the
// default; the front clamps a value outside its range (an infinity too) and
// takes one that is not a number for the default, so no host can put the
// designer out of its range.
#include <lv2/core/lv2.h>

#include <new>

#include "airlv2/ports.h"
#include "airplugin/front.h"

namespace air::lv2 {
namespace {

struct Plugin {
    // Runs the kernel compiled into this binary.
    plugin::Front front{&GuitarAirMixerProc};
    const float* in[2] = {};
    float* out[2] = {};
    const float* enabled = nullptr;
    const float* controls[plugin::k_max_settings] = {};
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    auto* p = new (std::nothrow) Plugin;
    if (p && !p->front.prepare(rate)) {
        delete p;
        return nullptr;
    }
    return p;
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
void activate(LV2_Handle handle) { static_cast<Plugin*>(handle)->front.reset(); }

void run(LV2_Handle handle, uint32_t frames) {
    auto& p = *static_cast<Plugin*>(handle);
    for (uint32_t i = 0; i < plugin::setting_count(); ++i)
        if (p.controls[i]) p.front.set_parameter(i, *p.controls[i]);
    // An unconnected bypass port processes, as lv2:enabled's default.
    p.front.set_bypassed(p.enabled && !enabled_from_control(*p.enabled));
    p.front.process(p.in[0], p.in[1], p.out[0], p.out[1], frames);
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
