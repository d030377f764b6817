// A minimal LV2 host for the tests and the benchmark: opens the built
// plugin binary with dlopen, instantiates it, connects ports and runs it in
// host-sized blocks, as a real host does.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "airhost/settings.h"
#include "airlv2/ports.h"
#include "stereo.h"

namespace air::lv2::test {

using air::test::all_finite;
using air::test::first_difference;
using air::test::same_bits;
using air::test::Stereo;

// The library is opened once, on the first call, and stays open for the rest of the process, so
// the descriptor outlives every PluginHost that points to it.
inline const LV2_Descriptor* plugin_descriptor() {
    static void* handle = dlopen(AIR_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("cannot open the plugin: ") + dlerror());
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    if (!entry) throw std::runtime_error("the plugin has no lv2_descriptor");
    return entry(0);
}

class PluginHost {
public:
    // The controls are sized and filled before they are connected, since the ports take addresses
    // inside the vector. When instantiation fails, the throw leaves no instance behind to clean
    // up.
    explicit PluginHost(double rate) : descriptor_(plugin_descriptor()) {
        static const LV2_Feature* const no_features[] = {nullptr};
        handle_ = descriptor_->instantiate(descriptor_, rate, AIR_LV2_BUNDLE "/", no_features);
        if (!handle_) throw std::runtime_error("the plugin refused to instantiate at " + std::to_string(rate) + " Hz");
        controls_.assign(port_count(), 0.0f);
        set_settings(host::Settings{});
        // The vector starts at 0, which on this port means bypass.
        controls_[k_port_enabled] = 1.0f;
        connect_controls();
        descriptor_->activate(handle_);
    }
    ~PluginHost() {
        descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }
    // A copy would clean up the same instance twice, and its ports would still point at the first
    // host's controls.
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // The plugin keeps these addresses and reads them at each run(), so a changed value needs no
    // new connection, but controls_ must not be resized afterwards.
    void connect_controls() {
        for (std::uint32_t p = k_port_enabled; p < port_count(); ++p)
            descriptor_->connect_port(handle_, p, &controls_[p]);
    }
    void disconnect_controls() {
        for (std::uint32_t p = k_port_enabled; p < port_count(); ++p) descriptor_->connect_port(handle_, p, nullptr);
    }
    void connect_audio(const float* in0, const float* in1, float* out0, float* out1) {
        descriptor_->connect_port(handle_, k_port_in_0, const_cast<float*>(in0));
        descriptor_->connect_port(handle_, k_port_in_1, const_cast<float*>(in1));
        descriptor_->connect_port(handle_, k_port_out_0, out0);
        descriptor_->connect_port(handle_, k_port_out_1, out1);
    }

    // Every setting's control, as a host shows it (off at the bottom).
    void set_settings(const host::Settings& s) {
        std::uint32_t port = k_first_setting_port;
        for (const auto& info : host::setting_table())
            controls_[port++] = plugin::parameter_from_setting(info, s.*(info.field));
    }
    float& control(std::uint32_t port) { return controls_.at(port); }
    // The row is found by its address, so info must be a reference into the settings table, not a
    // copy. The table's third row has index 2 and gives port 5 + 2 = 7.
    float& setting_control(const host::SettingInfo& info) {
        return controls_.at(k_first_setting_port + static_cast<std::uint32_t>(&info - host::setting_table().data()));
    }

    void activate() { descriptor_->activate(handle_); }
    void deactivate() { descriptor_->deactivate(handle_); }
    void run(std::uint32_t frames) { descriptor_->run(handle_, frames); }

    // The whole input in blocks of `block` frames; before_block(frame) may
    // move controls before the block that starts at `frame`.
    Stereo render(const Stereo& in, std::size_t block, const std::function<void(std::size_t)>& before_block = {}) {
        Stereo out(in.frames());
        for (std::size_t at = 0; at < in.frames(); at += block) {
            // The last block may be short: 1000 frames in blocks of 333 run as 333, 333, 333 and
            // 1. A block of 0 would never end.
            const std::size_t n = std::min(block, in.frames() - at);
            // Only block starts are passed: with blocks of 64 a callback sees frame 9600 but not
            // 9601. It comes before run(), so a moved control counts for this whole block.
            if (before_block) before_block(at);
            connect_audio(&in.l[at], &in.r[at], &out.l[at], &out.r[at]);
            run(static_cast<std::uint32_t>(n));
        }
        return out;
    }

    LV2_Handle handle() const { return handle_; }
    const LV2_Descriptor* descriptor() const { return descriptor_; }

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    std::vector<float> controls_;
};

}  // namespace air::lv2::test
