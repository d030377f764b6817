// The DSP side of the VST3, CLAP and JACK builds: DPF's Plugin around the
// engine. Parameters and programs come from the settings and preset tables
// (parameters.h); run() hands moved settings to the engine, which glides or
// crossfades to them, and processes the block.
//
// Parameter values may arrive from the host's audio thread (VST3 and CLAP
// events) or from another thread (the standalone's GUI), so each is an
// atomic float and a flag says that one moved; run() reads them without a
// lock, an allocation or a system call.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "DistrhoPlugin.hpp"
#include "airhost/engine.h"
#include "airhost/tail.h"
#include "parameters.h"
#include "plugins/identity.h"

START_NAMESPACE_DISTRHO

namespace {

using air::dpf::bypass_parameter;
using air::dpf::parameter_count;
using air::dpf::setting_count;
using Engine = air::host::Engine;

constexpr std::size_t k_max_settings = air::lv2::k_max_settings;

class AmbiencePlugin : public Plugin {
public:
    AmbiencePlugin() : Plugin(parameter_count(), static_cast<uint32_t>(air::host::presets().size()), 0) {
        const air::host::Settings defaults;
        const auto table = air::host::setting_table();
        for (std::size_t i = 0; i < table.size(); ++i) {
            defaults_[i] = air::dpf::parameter_from_setting(table[i], defaults.*(table[i].field));
            values_[i].store(defaults_[i]);
        }
    }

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
        port_group.name = air::dpf::group_name(group).c_str();
        port_group.symbol = air::dpf::group_symbol(group);
    }

    void initParameter(uint32_t index, Parameter& p) override {
        if (index == bypass_parameter()) {
            p.initDesignation(kParameterDesignationBypass);
            return;
        }
        const auto& info = air::host::setting_table()[index];
        const air::host::Settings defaults;
        p.hints = kParameterIsAutomatable;
        if (air::lv2::heard_logarithmically(info)) p.hints |= kParameterIsLogarithmic;
        p.name = air::dpf::label(info).c_str();
        p.shortName = p.name;
        p.symbol = info.name;
        p.unit = info.unit;
        p.description = info.help;
        p.ranges.min = static_cast<float>(info.min);
        p.ranges.max = static_cast<float>(info.max);
        p.ranges.def = air::dpf::parameter_from_setting(info, defaults.*(info.field));
        p.groupId = air::dpf::group_of(info);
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
        if (index == bypass_parameter()) return bypassed_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
        return index < setting_count() ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index == bypass_parameter()) {
            bypassed_.store(value > 0.5f, std::memory_order_relaxed);
            return;
        }
        if (index >= setting_count()) return;
        // Whatever a host or a state sends, the parameter holds a value of
        // its range: NaN is the default, anything else is clamped (an
        // infinity to the end it points to), so that it reads back and
        // saves as what the plugin plays.
        const auto& info = air::host::setting_table()[index];
        value = std::isnan(value) ? defaults_[index]
                                  : std::clamp(value, static_cast<float>(info.min), static_cast<float>(info.max));
        const float old = values_[index].exchange(value, std::memory_order_relaxed);
        // Bitwise, so that a NaN the host keeps sending is not a change each time.
        if (std::memcmp(&old, &value, sizeof value) != 0) moved_.store(true, std::memory_order_release);
    }

    void loadProgram(uint32_t index) override {
        const auto all = air::host::presets();
        if (index >= all.size()) return;
        const auto table = air::host::setting_table();
        // The switches are the player's, not the preset's.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (!table[i].is_switch)
                setParameterValue(static_cast<uint32_t>(i),
                                  air::dpf::parameter_from_setting(table[i], all[index].settings.*(table[i].field)));
    }

    // The tail starts again from silence; the parameters are read at the
    // first run. The engine is made here, on the host's main thread, for the
    // rate the host set: an instance that never runs (the VST3 edit
    // controller's) never holds one.
    void activate() override {
        if (!engine_ || engine_rate_ != getSampleRate()) make_engine(getSampleRate());
        if (engine_) engine_->clear();
        started_ = false;
    }

    // The engine's tail rule for the current settings at the host's rate:
    // the latest reflection, the decay falling past the floor and its
    // margin, and the hold (airhost/tail.h); 0 where the designer refuses
    // them. Real-time safe (the designer allocates nothing).
    uint32_t getTailFrames() const override {
        tail_stale_.store(false, std::memory_order_relaxed);
        const double rate = getSampleRate();
        if (!Engine::rate_supported(rate)) return 0;
        MixerCoefficients block;
        const air::host::DesignReport report = air::host::design_into(current_settings(), rate, block);
        if (report.status != air::host::DesignStatus::ok) return 0;
        const std::int64_t limit = air::host::tail_rule(report, rate).limit;
        return static_cast<uint32_t>(std::clamp<std::int64_t>(limit, 0, UINT32_MAX));
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        if (!engine_) {
            // A rate the designer refuses: the input passes unchanged.
            for (int c = 0; c < 2; ++c)
                if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], frames * sizeof(float));
            return;
        }
        const bool enabled = !bypassed_.load(std::memory_order_relaxed);
        if (!started_) {
            moved_.store(false, std::memory_order_relaxed);
            engine_->set_enabled(enabled);
            engine_->start(current_settings());
            seen_enabled_ = enabled;
            started_ = true;
        } else {
            if (moved_.exchange(false, std::memory_order_acquire)) {
                engine_->change(current_settings());
                // Once until the host reads the tail again.
                if (!tail_stale_.exchange(true, std::memory_order_relaxed)) tailChanged();
            }
            if (enabled != seen_enabled_) {
                engine_->set_enabled(enabled);
                seen_enabled_ = enabled;
            }
        }
        // The engine counts frames in int: at most 2^30 a call.
        constexpr uint32_t k_most = 1u << 30;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = frames - done < k_most ? frames - done : k_most;
            engine_->process(inputs[0] + done, inputs[1] + done, outputs[0] + done, outputs[1] + done,
                             static_cast<int>(n));
            done += n;
        }
    }

private:
    void make_engine(double rate) {
        engine_.reset(Engine::rate_supported(rate) ? new (std::nothrow) Engine(rate, &GuitarAirMixerProc) : nullptr);
        engine_rate_ = rate;
        started_ = false;
    }

    air::host::Settings current_settings() const {
        float v[k_max_settings];
        for (std::size_t i = 0; i < setting_count(); ++i) v[i] = values_[i].load(std::memory_order_relaxed);
        return air::dpf::settings_from_parameters(v);
    }

    std::unique_ptr<Engine> engine_;
    double engine_rate_ = 0;
    float defaults_[k_max_settings] = {};
    std::atomic<float> values_[k_max_settings];
    std::atomic<bool> moved_{false};
    // Set when the settings moved after the host last read the tail.
    mutable std::atomic<bool> tail_stale_{false};
    std::atomic<bool> bypassed_{false};
    bool started_ = false;
    bool seen_enabled_ = true;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AmbiencePlugin)
};

}  // namespace

Plugin* createPlugin() { return new AmbiencePlugin(); }

END_NAMESPACE_DISTRHO
