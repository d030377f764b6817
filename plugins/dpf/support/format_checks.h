// What the VST3 and CLAP test hosts check, written once over a small
// interface that each host implements with its format's C API.
//
//   dpf_format_host vst3|clap PLUGIN IN.raw OUT_DIR [NAME=VALUE...]
//
// IN.raw is interleaved stereo float32 at k_rate. The host checks the
// parameter scan against the settings table, the presets against the
// preset table, state save and restore, bypass, a level change, bad input
// and bad parameter values, and writes renders to OUT_DIR (interleaved
// float32) for formats_test.py to compare with airmix render:
//   default.raw           default settings (the same at blocks 1, 64, 333, 4096)
//   settings.raw          the NAME=VALUE settings, set through the format
//   preset-NAME.raw       each preset, chosen as the format offers it
// With the real-time interposer linked in (Linux), the plugin's process
// call is watched through moves of every kind: no allocation, lock, sleep,
// I/O or system call; AIR_RT_REQUIRED=1 makes a missing interposer a
// failure.
// Exits 0 when every check passed, 1 otherwise (each failure printed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace air::dpf::test {

struct ParameterInfo {
    std::uint32_t id = 0;
    std::string name;
    std::string unit;         // VST3's units; CLAP has no such field
    std::string bottom_text;  // the text the format shows for the lowest value
    std::string group;        // CLAP: the module path's first part, capitalised
    std::string module;       // CLAP: the module path as the plugin gives it
    double min = 0, max = 0, def = 0;
    bool bypass = false;
};

// One plugin instance, activated at a rate, processing stereo float blocks.
class Instance {
public:
    virtual ~Instance() = default;
    // Takes effect at the start of the next process() call.
    virtual void set(std::uint32_t id, double plain) = 0;
    // The preset of the preset table at `index`, as the format chooses one
    // (false when the format has no presets of its own).
    virtual bool select_preset(std::size_t index) = 0;
    virtual void process(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t n) = 0;
    virtual std::vector<std::uint8_t> save() = 0;
    // As a host restores a project: the processor's state, and (VST3) the
    // same bytes to the edit controller; false when the plugin refused them.
    virtual bool load(const std::vector<std::uint8_t>& state) = 0;
    // Every parameter's plain value, by id, as the host reads it back (VST3:
    // from the edit controller, NaN where its normalised value is not
    // within 0 to 1).
    virtual std::vector<std::pair<std::uint32_t, double>> values() = 0;
    // The program the format says is current, or -1 where it has none.
    virtual int program() = 0;
    // The tail in frames, as the host asks for it (VST3 getTailSamples, the
    // CLAP tail extension).
    virtual std::uint32_t tail() = 0;
    // How often the plugin told the host that its tail changed (VST3: a
    // restart for latency, CLAP: the host tail extension's changed()).
    int tail_notices = 0;
    // The input channels the plugin says its main input has.
    std::uint32_t input_channels = 2;

    // Set by the real-time check: called with true just before the host
    // hands a block to the plugin and with false just after, on that thread.
    void (*watch_hook)(int on) = nullptr;
    // False: the host hands process() no list for the plugin's output
    // parameter changes, as VST3 allows (CLAP always has one).
    bool output_list = true;

protected:
    void watch(bool on) const {
        if (watch_hook) watch_hook(on ? 1 : 0);
    }
};

class Format {
public:
    virtual ~Format() = default;
    virtual const char* name() const = 0;
    virtual bool has_units() const = 0;
    virtual bool has_groups() const = 0;
    virtual std::vector<ParameterInfo> parameters() = 0;
    // Preset names as the format lists them; empty when it lists none.
    virtual std::vector<std::string> presets() = 0;
    // With mono_input the host connects one input channel (VST3: a mono
    // input bus; CLAP: the mono audio-ports configuration), which process()
    // takes from in0; the instance reports which it got in input_channels.
    virtual std::unique_ptr<Instance> create(double rate, std::uint32_t max_block, bool mono_input = false) = 0;
    // VST3: the component's and the controller's class IDs as the SDK writes
    // them (its four 32-bit words in hex, read as the SDK reads them on the
    // system the host runs on); empty for other formats.
    virtual std::vector<std::string> class_ids() { return {}; }
    // The version the format's descriptor gives, where it has one.
    virtual std::string version() { return ""; }
    // Parameters a host lists that are none of the plugin's (VST3: hidden
    // ones other than the program list), by name.
    virtual std::vector<std::string> foreign_parameters() { return {}; }
};

inline constexpr double k_rate = 48000;
inline constexpr std::uint32_t k_max_block = 4096;

// Runs every check on argv = {PLUGIN, IN.raw, OUT_DIR, NAME=VALUE...};
// returns the process exit status.
int run_checks(Format& format, int argc, char** argv);

}  // namespace air::dpf::test
