// The LV2 plugin's panel: the panel of the other formats (dpf/ui.cpp; the
// DPF build compiles this file with it), as an X11 UI in the window the
// host gives it (ui:parent), wired to the ports of the hand-written LV2
// plugin: each setting's control port is the panel's parameter of the same
// row, and lv2:enabled is its bypass the other way up. The panel only
// writes control ports and shows what the host sends back, so the plugin
// itself stays as it is (hosts without a GUI, ecasound and lv2file run it as
// before). DPF's own LV2 wrapper expects a DSP of DPF's with its own port
// layout, so this thin one takes its place around DPF's UI exporter.
#include "src/DistrhoUI.cpp"
#define DISTRHO_IS_STANDALONE 0
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>

#include "airlv2/ports.h"
#include "airplugin/controls.h"
#include "src/DistrhoUIInternal.hpp"
#include "src/DistrhoUtils.cpp"

START_NAMESPACE_DISTRHO

namespace {

// Used when the host does not say its rate: the panel's picture only.
constexpr double k_fallback_rate = 48000;

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
    return nullptr;
}

double host_rate(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    if (!options || !map) return k_fallback_rate;
    const LV2_URID rate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID atom_float = map->map(map->handle, LV2_ATOM__Float);
    for (int i = 0; options[i].key != 0; ++i)
        if (options[i].key == rate && options[i].type == atom_float) {
            const float r = *static_cast<const float*>(options[i].value);
            if (r >= 1) return r;
        }
    return k_fallback_rate;
}

class PanelLv2 {
public:
    PanelLv2(const char* bundle, uintptr_t parent, double rate, LV2UI_Write_Function write, LV2UI_Controller controller,
             const LV2UI_Touch* touch)
        : write_(write),
          controller_(controller),
          touch_(touch),
          ui_(this, parent, rate, edit_parameter, set_parameter, nullptr, nullptr, nullptr, nullptr, bundle) {}

    LV2UI_Widget widget() const { return reinterpret_cast<LV2UI_Widget>(ui_.getNativeWindowHandle()); }

    // A control port's value as the host sends it.
    void port_event(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        if (format != 0 || size != sizeof(float)) return;
        const float value = *static_cast<const float*>(buffer);
        if (port == air::lv2::k_port_enabled)
            ui_.parameterChanged(air::plugin::bypass_parameter(), air::lv2::enabled_from_control(value) ? 0.0f : 1.0f);
        else if (port >= air::lv2::k_first_setting_port && port < air::lv2::port_count())
            ui_.parameterChanged(port - air::lv2::k_first_setting_port, value);
    }

    int idle() { return ui_.plugin_idle() ? 0 : 1; }

private:
    // The port of the panel's parameter `index` (as DPF numbers it, from
    // its offset), or -1.
    long port_of(uint32_t index) const {
        const uint32_t offset = ui_.getParameterOffset();
        if (index < offset) return -1;
        const uint32_t p = index - offset;
        if (p == air::plugin::bypass_parameter()) return air::lv2::k_port_enabled;
        if (p < air::plugin::setting_count()) return air::lv2::k_first_setting_port + p;
        return -1;
    }

    static void edit_parameter(void* self, uint32_t index, bool started) {
        auto& p = *static_cast<PanelLv2*>(self);
        const long port = p.port_of(index);
        if (port >= 0 && p.touch_ && p.touch_->touch) p.touch_->touch(p.touch_->handle, uint32_t(port), started);
    }

    static void set_parameter(void* self, uint32_t index, float value) {
        auto& p = *static_cast<PanelLv2*>(self);
        const long port = p.port_of(index);
        if (port < 0) return;
        if (port == air::lv2::k_port_enabled) value = value > 0.5f ? 0.0f : 1.0f;
        p.write_(p.controller_, uint32_t(port), sizeof(float), 0, &value);
    }

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Touch* touch_;
    UIExporter ui_;
};

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* plugin_uri, const char* bundle,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    if (!plugin_uri || std::strcmp(plugin_uri, air::lv2::k_plugin_uri) != 0 || !write) return nullptr;
    // An embedded panel: the host's window is required.
    const void* parent = feature(features, LV2_UI__parent);
    if (!parent) return nullptr;
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    const auto* touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
    auto* panel =
        new PanelLv2(bundle, reinterpret_cast<uintptr_t>(parent), host_rate(options, map), write, controller, touch);
    if (widget) *widget = panel->widget();
    return panel;
}

void cleanup(LV2UI_Handle handle) { delete static_cast<PanelLv2*>(handle); }

void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    static_cast<PanelLv2*>(handle)->port_event(port, size, format, buffer);
}

int idle(LV2UI_Handle handle) { return static_cast<PanelLv2*>(handle)->idle(); }

const void* extension_data(const char* uri) {
    static const LV2UI_Idle_Interface idle_interface = {idle};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle_interface;
    return nullptr;
}

const LV2UI_Descriptor k_descriptor = {air::lv2::k_ui_uri, instantiate, cleanup, port_event, extension_data};

}  // namespace

END_NAMESPACE_DISTRHO

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &DISTRHO_NAMESPACE::k_descriptor : nullptr;
}
