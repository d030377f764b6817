// The DSP side of the VST3, CLAP and JACK builds: DPF's Plugin around the
// plugin front (airplugin/front.h), which holds the parameters, the engine,
// the bypass, the presets and the tail. Parameters and programs are
// described from the settings and preset tables (airplugin/controls.h);
// each of DPF's calls is forwarded to the front.
#include <cstdint>

#include "DistrhoPlugin.hpp"
#include "airplugin/controls.h"
#include "airplugin/front.h"
#include "airplugin/identity.h"

START_NAMESPACE_DISTRHO

namespace {

using air::plugin::bypass_parameter;
using air::plugin::parameter_count;

class AmbiencePlugin : public Plugin {
public:
    AmbiencePlugin() : Plugin(parameter_count(), static_cast<uint32_t>(air::host::presets().size()), 0) {}

protected:
    const char* getLabel() const override { return "GuitarAirMixer"; }
    const char* getDescription() const override { return air::plugin::k_description; }
    const char* getMaker() const override { return air::plugin::k_maker; }
    const char* getHomePage() const override { return air::plugin::k_homepage; }
    const char* getLicense() const override { return air::plugin::k_licence_uri; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('G', 'A', 'i', 'r'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        port.groupId = kPortGroupStereo;
        Plugin::initAudioPort(input, index, port);
    }

    void initPortGroup(uint32_t group, PortGroup& port_group) override {
        port_group.name = air::plugin::group_name(group).c_str();
        port_group.symbol = air::plugin::group_symbol(group);
    }

    void initParameter(uint32_t index, Parameter& p) override {
        if (index == bypass_parameter()) {
            p.initDesignation(kParameterDesignationBypass);
            return;
        }
        const auto& info = air::host::setting_table()[index];
        const air::host::Settings defaults;
        p.hints = kParameterIsAutomatable;
        if (air::plugin::heard_logarithmically(info)) p.hints |= kParameterIsLogarithmic;
        p.name = air::plugin::label(info).c_str();
        p.shortName = p.name;
        p.symbol = info.name;
        p.unit = info.unit;
        p.description = info.help;
        p.ranges.min = static_cast<float>(info.min);
        p.ranges.max = static_cast<float>(info.max);
        p.ranges.def = air::plugin::parameter_from_setting(info, defaults.*(info.field));
        p.groupId = air::plugin::group_of(info);
        if (info.is_switch) p.hints |= kParameterIsBoolean | kParameterIsInteger;
        if (info.choices) {
            // A few named values: the host shows a list of their names.
            const int count = static_cast<int>(info.max - info.min) + 1;
            p.hints |= kParameterIsInteger;
            p.enumValues.count = static_cast<uint8_t>(count);
            p.enumValues.restrictedMode = true;
            p.enumValues.values = new ParameterEnumerationValue[count];
            for (int k = 0; k < count; ++k) {
                p.enumValues.values[k].value = static_cast<float>(info.min + k);
                p.enumValues.values[k].label = info.choices[k];
            }
        } else if (info.allows_off) {
            // The bottom of the range reads "off", as on a mixer's fader.
            p.enumValues.count = 1;
            p.enumValues.restrictedMode = false;
            p.enumValues.values = new ParameterEnumerationValue[1];
            p.enumValues.values[0].value = p.ranges.min;
            p.enumValues.values[0].label = "off";
        }
    }

    void initProgramName(uint32_t index, String& name) override { name = air::host::presets()[index].name; }
    // The parameters are the whole state.
    void initState(uint32_t, State&) override {}
    void setState(const char*, const char*) override {}

    float getParameterValue(uint32_t index) const override {
        if (index == bypass_parameter()) return front_.bypassed() ? 1.0f : 0.0f;
        return front_.parameter(index);
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index == bypass_parameter())
            front_.set_bypassed(value > 0.5f);
        else
            front_.set_parameter(index, value);
    }

    void loadProgram(uint32_t index) override { front_.load_preset(index); }

    // The tail starts again from silence; the parameters are read at the
    // first run. The engine is made here, on the host's main thread, for the
    // rate the host set: an instance that never runs (the VST3 edit
    // controller's) never holds one.
    void activate() override {
        front_.prepare(getSampleRate());
        front_.reset();
    }

    uint32_t getTailFrames() const override { return front_.tail_frames(getSampleRate()); }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        if (front_.process(inputs[0], inputs[1], outputs[0], outputs[1], frames)) tailChanged();
    }

private:
    // Runs the kernel compiled into this binary.
    air::plugin::Front front_{&GuitarAirMixerProc};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AmbiencePlugin)
};

}  // namespace

Plugin* createPlugin() { return new AmbiencePlugin(); }

END_NAMESPACE_DISTRHO
