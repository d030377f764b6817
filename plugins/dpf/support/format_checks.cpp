// The checks of format_checks.h, shared by the VST3 and CLAP test hosts.
#include "format_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "airhost/design.h"
#include "airhost/settings.h"
#include "airhost/tail.h"
#include "stereo.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace air::dpf::test {
namespace {

using air::test::all_finite;
using air::test::first_difference;
using air::test::Stereo;

// Running count of failed checks. Each call of fail() adds one and nothing resets it; run_checks
// reads it after check_scan, to decide whether to go on, and at the end, to choose the exit code.
// Two runs in one process would therefore share the count.
int g_failures = 0;

// The component's and the controller's VST3 class IDs.
constexpr const char* k_vst3_component_id = "2046504473616C637269414700000000";
constexpr const char* k_vst3_controller_id = "204650446C7274637269414700000000";

// Records a failure and returns; it neither throws nor exits. A caller whose next lines depend on
// the failed condition has to leave by itself, as check_scan does with `continue` when a parameter
// is not found.
void fail(const std::string& what) {
    std::cout << "FAILED: " << what << "\n";
    ++g_failures;
}

// The message is an ordinary argument, so it is built on each call, passed or failed. Expressions
// inside it, such as i->tail() or it->def, must be valid to evaluate whether or not `ok` holds.
void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// Reads headerless raw audio: 32-bit floats in the machine's byte order, left and right
// alternating. A file that cannot be opened gives zero frames, which run_checks then rejects as
// too short.
Stereo read_input(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<float> interleaved;
    // Reading a whole frame at a time drops an incomplete one at the end, since a short read fails
    // the stream. A file of 20 bytes gives two frames of 8 bytes and ignores the last 4.
    float pair[2];
    while (f.read(reinterpret_cast<char*>(pair), sizeof pair)) interleaved.insert(interleaved.end(), pair, pair + 2);
    Stereo s(interleaved.size() / 2);
    for (std::size_t i = 0; i < s.frames(); ++i) {
        s.l[i] = interleaved[2 * i];
        s.r[i] = interleaved[2 * i + 1];
    }
    return s;
}

// Writes the layout that read_input reads, so an output file can serve as an input.
void write_output(const std::string& path, const Stereo& s) {
    std::ofstream f(path, std::ios::binary);
    for (std::size_t i = 0; i < s.frames(); ++i) {
        const float pair[2] = {s.l[i], s.r[i]};
        f.write(reinterpret_cast<const char*>(pair), sizeof pair);
    }
    // A stream that failed to open stays failed through the writes, so one test after the loop
    // reports it once and not for each frame.
    if (!f) fail("cannot write " + path);
}

// Root mean square over frames from `from` up to but not including `to`, both channels together,
// hence the divisor of twice the frame count. A constant 0.5 on both channels sums to 0.5 a frame
// and gives sqrt(0.25) = 0.5. `to` must be greater than `from`, since an empty range divides zero
// by zero, and must not exceed the frame count.
double rms(const Stereo& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(s.l[i]) * s.l[i] + double(s.r[i]) * s.r[i];
    return std::sqrt(sum / double(2 * (to - from)));
}

// The parameters by setting name, and the bypass.
struct Ids {
    // Keyed by the name the host is shown, with its capital first letter, not by the name in the
    // settings table; look up through of(), which converts.
    std::map<std::string, std::uint32_t> by_name;
    // Stays 0 until check_scan meets a bypass parameter. 0 may also be a real ID, so it does not
    // tell whether one was found.
    std::uint32_t bypass = 0;
    // Throws std::out_of_range when the plugin has no parameter of that name. check_scan reports
    // such a gap as a failure and run_checks stops there, so the later checks can look up any
    // setting in the table.
    std::uint32_t of(const host::SettingInfo& info) const { return by_name.at(lv2_label(info)); }
    // Turns a setting's name into the parameter's by raising its first letter: "wet" becomes
    // "Wet". The rest of the name is left alone.
    static std::string lv2_label(const host::SettingInfo& info) {
        std::string s = info.name;
        // toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return s;
    }
};

using BeforeBlock = std::function<void(Instance&, std::size_t frame)>;

// The whole input in blocks of `block` frames; before_block may set
// parameters before the block that starts at `frame`.
Stereo render(Format& format, const Stereo& in, std::uint32_t block, const BeforeBlock& before = {},
              const std::function<void(Instance&)>& setup = {}) {
    // Each render gets a new instance, so no reverb tail or parameter value carries over from one
    // render to the next and two renders can be compared from frame 0.
    auto instance = format.create(k_rate, k_max_block);
    // Runs before the first block, so what it sets or loads is pending when frame 0 is processed.
    if (setup) setup(*instance);
    Stereo out(in.frames());
    // `at` takes only multiples of `block`. A callback that waits for one exact frame must round
    // it down to such a multiple, or its comparison never comes true.
    for (std::size_t at = 0; at < in.frames(); at += block) {
        // The last block holds what is left: 1000 frames in blocks of 333 run as 333, 333, 333 and
        // 1.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, in.frames() - at));
        if (before) before(*instance, at);
        instance->process(&in.l[at], &in.r[at], &out.l[at], &out.r[at], n);
    }
    return out;
}

// Compares the parameters the host sees with the settings table, in both directions: the count
// catches extra ones, the search by name missing ones. On the way it collects the IDs that the
// later checks use to set parameters, so it has to run before them.
Ids check_scan(Format& format) {
    Ids ids;
    const auto params = format.parameters();
    const auto table = host::setting_table();
    check(params.size() == table.size() + 1, "the plugin has " + std::to_string(params.size()) +
                                                 " parameters, the settings table " + std::to_string(table.size()) +
                                                 " and the bypass");
    int bypasses = 0;
    for (const auto& p : params) {
        std::cout << "parameter " << p.id << " '" << p.name << "' [" << p.min << ", " << p.max << "] default " << p.def
                  << " unit '" << p.unit << "' lowest '" << p.bottom_text << "' group '" << p.group << "'"
                  << (p.bypass ? " bypass" : "") << "\n";
        if (p.bypass) {
            ids.bypass = p.id;
            ++bypasses;
        } else {
            // Two parameters of the same name would leave one entry here, holding the ID of the
            // later one.
            ids.by_name[p.name] = p.id;
        }
    }
    check(bypasses == 1, "the plugin has " + std::to_string(bypasses) + " bypass parameters, not 1");
    // A default-constructed Settings holds the default of each setting, read below through the
    // table's member pointers.
    const host::Settings defaults;
    const char* const groups[] = {"Room", "Tone", "Mix"};
    for (const auto& info : table) {
        const std::string name = Ids::lv2_label(info);
        auto it = std::find_if(params.begin(), params.end(), [&](const ParameterInfo& p) { return p.name == name; });
        // After the failure is noted the rest of the loop is skipped, because it reads through
        // `it`, which points at no parameter here.
        if (it == params.end()) {
            fail("no parameter named '" + name + "'");
            continue;
        }
        // Ranges as the plugin holds them: floats.
        const auto as_float = [](double v) { return static_cast<double>(static_cast<float>(v)); };
        // A setting that can be off may hold an infinite value, which a parameter with a finite
        // range cannot show. Off is then expected at the bottom of the range: with a range of -60
        // to 6, a default of -inf is compared as -60.
        const double def = info.allows_off && std::isinf(defaults.*(info.field)) ? info.min : defaults.*(info.field);
        // The ends of the range must match exactly once the table's doubles are rounded to float;
        // a bound such as 0.1 would differ from its float if compared unrounded.
        check(it->min == as_float(info.min) && it->max == as_float(info.max),
              name + ": range differs from the settings table");
        // The default may be off by a millionth of the range, 0.00001 for a range of 10 units, to
        // allow for rounding on its way through the host's interface.
        check(std::fabs(it->def - as_float(def)) <= 1e-6 * std::fabs(info.max - info.min),
              name + ": default " + std::to_string(it->def) + ", the table has " + std::to_string(def));
        // Units and groups are compared only for a format that says it can report them.
        if (format.has_units())
            check(it->unit == info.unit, name + ": unit '" + it->unit + "', the table has '" + info.unit + "'");
        if (info.allows_off)
            check(it->bottom_text == "off",
                  name + ": the bottom of the range reads '" + it->bottom_text + "', not off");
        if (format.has_groups()) {
            check(std::find(std::begin(groups), std::end(groups), it->group) != std::end(groups),
                  name + ": group '" + it->group + "' is none of Room, Tone, Mix");
            // The module is the folder the host files it in: the group alone.
            check(it->module == info.group, name + ": module '" + it->module + "', not '" + info.group + "'");
        }
    }
    if (format.has_groups())
        for (const auto& p : params)
            if (p.bypass) check(p.module.empty(), "the bypass is filed in module '" + p.module + "'");
    for (const auto& name : format.foreign_parameters())
        fail("the host is shown a parameter '" + name + "' that is none of the plugin's");
    if (std::strcmp(format.name(), "CLAP") == 0)
        check(format.version() == AIR_VERSION,
              "the descriptor's version is '" + format.version() + "', not " + std::string(AIR_VERSION));
    return ids;
}

// Compares the plugin's preset list with the engine's table in names and in order. Order matters
// because select_preset is given an index into the table. A format that lists no presets passes.
void check_presets(Format& format) {
    const auto listed = format.presets();
    std::cout << format.name() << " lists " << listed.size() << " presets\n";
    if (listed.empty()) return;
    const auto table = host::presets();
    check(listed.size() == table.size(), "the plugin lists " + std::to_string(listed.size()) +
                                             " presets, the table has " + std::to_string(table.size()));
    // Bounded by both lengths, so that after a count mismatch the names that do have a counterpart
    // are still compared.
    for (std::size_t i = 0; i < listed.size() && i < table.size(); ++i)
        check(listed[i] == table[i].name,
              "preset " + std::to_string(i) + " is '" + listed[i] + "', not '" + table[i].name + "'");
}

// Every setting of `s` through the format's parameters.
void set_settings(Instance& instance, const Ids& ids, const host::Settings& s) {
    for (const auto& info : host::setting_table()) {
        double v = s.*(info.field);
        // Minus infinity means off in Settings; the parameter expresses off as the bottom of its
        // range, so that value is sent instead.
        if (info.allows_off && std::isinf(v) && v < 0) v = info.min;
        instance.set(ids.of(info), v);
    }
}

// Renders the default settings, the chosen settings and each preset, and writes each result as a
// raw file in out_dir. Only the default render is judged here, for being finite, audible and
// independent of the block size; the directory must already exist.
void check_renders(Format& format, const Ids& ids, const Stereo& in, const std::string& out_dir,
                   const host::Settings& chosen) {
    const Stereo reference = render(format, in, 4096);
    // The threshold of 1e-4 is 80 dB below full scale. The same message appears when a sample is
    // not finite.
    check(all_finite(reference) && rms(reference, 0, reference.frames()) > 1e-4, "the default render is silent");
    // The sound may not depend on how the host cuts the stream. One frame is the smallest block,
    // and 333 puts the boundaries at places that blocks of 64 and 4096 mostly do not share.
    for (std::uint32_t block : {1u, 64u, 333u}) {
        // first_difference gives a frame index, or a negative number when the two renders agree.
        const long at = first_difference(render(format, in, block), reference);
        check(at < 0, "the default render at block " + std::to_string(block) + " differs from block 4096 at frame " +
                          std::to_string(at));
    }
    write_output(out_dir + "/default.raw", reference);

    write_output(out_dir + "/settings.raw",
                 render(format, in, 256, {}, [&](Instance& i) { set_settings(i, ids, chosen); }));

    const auto presets = host::presets();
    for (std::size_t p = 0; p < presets.size(); ++p) {
        const Stereo out = render(format, in, 256, {}, [&](Instance& i) {
            // select_preset returns false where the format offers no programs; the preset's
            // settings are then sent one by one, so the file is written for either kind of format.
            if (!i.select_preset(p)) set_settings(i, ids, presets[p].settings);
        });
        write_output(out_dir + "/preset-" + presets[p].name + ".raw", out);
    }
}

// The ambience alone, its level moved by 12 dB halfway: the later output
// is 12 dB lower than without the move, once the glide is over.
void check_level_change(Format& format, const Ids& ids, const Stereo& in) {
    const auto& wet = *host::find_setting("wet");
    const auto& dry = *host::find_setting("dry");
    // The shortest decay, so that the tail from before the move (the input
    // diffuser's smear and the loop's decay after it) is gone where the
    // level is measured.
    const auto& decay = *host::find_setting("decay");
    // The dry signal is put at the bottom of its range so that the measurement sees the ambience
    // by itself. Both renders share this setup and differ in the wet level alone.
    const auto setup = [&](Instance& i) {
        i.set(ids.of(dry), dry.min);
        i.set(ids.of(decay), decay.min);
    };
    // Rounded down to a block start, because the callback below compares for equality: 100000
    // frames give 50000, which becomes 195 * 256 = 49920.
    const std::size_t half = in.frames() / 2 / 256 * 256;
    const Stereo steady = render(format, in, 256, {}, setup);
    const Stereo moved = render(
        format, in, 256,
        [&](Instance& i, std::size_t at) {
            if (at == half) i.set(ids.of(wet), -24.0);
        },
        setup);
    // A negative index means that the move was never heard. A difference at any frame after the
    // first passes, so this does not pin down where the change begins.
    check(first_difference(steady, moved) == static_cast<long>(half) || first_difference(steady, moved) > 0,
          "the level change did not reach the sound");
    // Measuring starts the shortest decay plus 0.15 s after the move. With a decay of 0.2 s at
    // 48000 Hz that is 16800 frames, and the second half of the input has to be longer than that
    // for the window to hold anything.
    const std::size_t from = half + static_cast<std::size_t>((decay.min + 0.15) * k_rate);
    // Comparing with the steady render over the same frames cancels the loudness of the input
    // itself. The expected -12 dB rests on the wet default being -12 dB, as -24 - (-12) = -12; if
    // that default changes, the numbers here must follow.
    const double change_db = 20 * std::log10(rms(moved, from, in.frames()) / rms(steady, from, in.frames()));
    std::cout << "wet -12 -> -24 dB: the ambience moved by " << change_db << " dB\n";
    check(std::fabs(change_db + 12) < 0.05,
          "wet -12 -> -24 dB moved the ambience by " + std::to_string(change_db) + " dB, not -12");
}

// Bypassed from the start, the output must equal the input at the same frame, so bypass may add
// neither gain nor delay. A second render switches bypass during playback and is checked for
// finite samples.
void check_bypass(Format& format, const Ids& ids, const Stereo& in) {
    const Stereo out = render(format, in, 256, {}, [&](Instance& i) { i.set(ids.bypass, 1.0); });
    Stereo later_in(0), later_out(0);
    // The first 0.05 s, 2400 frames at 48000 Hz, is left out of the comparison to give the plugin
    // time to settle into bypass.
    const std::size_t from = static_cast<std::size_t>(0.05 * k_rate);
    later_in.l.assign(in.l.begin() + from, in.l.end());
    later_in.r.assign(in.r.begin() + from, in.r.end());
    later_out.l.assign(out.l.begin() + from, out.l.end());
    later_out.r.assign(out.r.begin() + from, out.r.end());
    check(first_difference(later_in, later_out) < 0, "bypassed, the output is not the input");
    // Switched on and off while running: no fault, and the ambience comes and goes.
    const Stereo toggled = render(format, in, 256, [&](Instance& i, std::size_t at) {
        // Both switching points are rounded down to block starts: with 30000 frames, bypass goes
        // on at 9984 and off at 19968.
        if (at == in.frames() / 3 / 256 * 256) i.set(ids.bypass, 1.0);
        if (at == 2 * in.frames() / 3 / 256 * 256) i.set(ids.bypass, 0.0);
    });
    check(all_finite(toggled), "bypass switched while running gave a non-finite sample");
}

// Saves the chosen settings from one instance, loads them into a new one, and expects the same
// sound as from setting the parameters directly. The state must also save back to the same bytes.
void check_state(Format& format, const Ids& ids, const Stereo& in, const host::Settings& chosen) {
    auto a = format.create(k_rate, k_max_block);
    set_settings(*a, ids, chosen);
    // A host applies parameters at the next block; state is taken after it.
    std::vector<float> silence(64, 0.0f), scratch_l(64), scratch_r(64);
    a->process(silence.data(), silence.data(), scratch_l.data(), scratch_r.data(), 64);
    const auto state = a->save();
    check(!state.empty(), "saved state is empty");
    const Stereo direct = render(format, in, 256, {}, [&](Instance& i) { set_settings(i, ids, chosen); });
    // The state is loaded in the setup step and saved again at once, with no block between, so a
    // restored state must be readable before any audio runs.
    const Stereo restored = render(format, in, 256, {}, [&](Instance& i) {
        check(i.load(state), "state was refused");
        check(i.save() == state, "state saved after restoring differs from the state restored");
    });
    const long at = first_difference(direct, restored);
    check(at < 0,
          "after restoring the state the sound differs from the settings set directly, at frame " + std::to_string(at));
    // Restored into an instance that is already running: the same settings.
    const Stereo late = render(format, in, 256, [&](Instance& i, std::size_t frame) {
        if (frame == 0) return;
        // Frame 256 is the start of the second block, so the instance has already processed audio
        // when the state arrives.
        if (frame == 256) check(i.load(state), "state was refused while running");
    });
    check(all_finite(late), "state restored while running gave a non-finite sample");
}

// The first parameter whose value, as the host reads it back, is outside
// its range (or not a number), as "name = value"; "" when every one is in.
std::string out_of_range(Instance& instance, const std::vector<ParameterInfo>& params) {
    for (const auto& [id, value] : instance.values()) {
        auto p = std::find_if(params.begin(), params.end(), [&](const ParameterInfo& q) { return q.id == id; });
        // An ID that is not in the scanned list counts as a fault too, as there is no range to
        // hold it against.
        if (p == params.end()) return "an unknown parameter " + std::to_string(id);
        // Written as the negation of "inside" so that NaN is caught: both comparisons are false
        // for NaN, and `value < min || value > max` would let it through.
        if (!(value >= p->min && value <= p->max)) return p->name + " = " + std::to_string(value);
    }
    return "";
}

// Bypass and the program are in the state: a project saved with the plugin
// bypassed comes back bypassed, with the program it had.
void check_state_keeps_bypass_and_program(Format& format, const Ids& ids, const Stereo& in) {
    std::vector<float> silence(64, 0.0f), scratch_l(64), scratch_r(64);
    const auto block = [&](Instance& i) {
        i.process(silence.data(), silence.data(), scratch_l.data(), scratch_r.data(), 64);
    };
    auto a = format.create(k_rate, k_max_block);
    // The last preset, so that with more than one in the table it is not program 0, which a new
    // instance could show without restoring anything. The table must not be empty.
    const std::size_t preset = host::presets().size() - 1;
    // False for a format without programs; the program comparisons below are then skipped and the
    // bypass alone is checked.
    const bool has_programs = a->select_preset(preset);
    // A block follows each change, since changes are delivered with the next block and would
    // otherwise be missing from the saved state.
    block(*a);
    a->set(ids.bypass, 1.0);
    block(*a);
    const auto state = a->save();
    if (has_programs) check(a->program() == static_cast<int>(preset), "the chosen program is not current");

    auto b = format.create(k_rate, k_max_block);
    check(b->load(state), "the bypassed state was refused");
    // Starts as off, so a bypass that is absent from the values fails the check below.
    double bypass = 0;
    for (const auto& [id, value] : b->values())
        if (id == ids.bypass) bypass = value;
    check(bypass == 1.0, "restored, the bypass reads " + std::to_string(bypass) + ", not on");
    if (has_programs)
        check(b->program() == static_cast<int>(preset),
              "restored, the program is " + std::to_string(b->program()) + ", not " + std::to_string(preset));
    const Stereo out = render(format, in, 256, {}, [&](Instance& i) { check(i.load(state), "state was refused"); });
    const std::size_t from = static_cast<std::size_t>(0.05 * k_rate);
    bool passes = true;
    // Exact comparison from 0.05 s on, as in check_bypass; the loop ends at the first frame that
    // differs.
    for (std::size_t f = from; f < in.frames() && passes; ++f) passes = out.l[f] == in.l[f] && out.r[f] == in.r[f];
    check(passes, "restored from a bypassed state, the output is not the input");
}

// Malformed states, as project files from elsewhere may hold: after every
// load each parameter reads back within its range, the state re-saves to
// bytes that load and save again unchanged, and a refused state leaves the
// plugin as it was. A state cut short is refused; values beyond the range
// are clamped; a program that does not exist is refused.
void check_hostile_states(Format& format, const Ids& ids) {
    const auto params = format.parameters();
    auto source = format.create(k_rate, k_max_block);
    std::vector<float> silence(64, 0.0f), scratch_l(64), scratch_r(64);
    // Moves the source away from the defaults where the format has programs, so that the state
    // under test is not the one a new instance would hold.
    source->select_preset(1);
    source->process(silence.data(), silence.data(), scratch_l.data(), scratch_r.data(), 64);
    const auto good = source->save();
    // These two convert between bytes and std::string so that find and substr can edit the state.
    // Both go by length, so the zero bytes within it survive.
    const auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    const auto bytes = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    const std::string g = text(good);

    struct Blob {
        std::string what;
        std::vector<std::uint8_t> bytes;
        int expect;  // 1 accepted, 0 refused, -1 either
    };
    std::vector<Blob> blobs;
    // The seed is fixed and the sequence of std::mt19937 is set by the C++ standard, so a failing
    // blob comes back in the next run.
    std::mt19937 rng(0x3f14ffb);
    for (int k = 0; k < 300; ++k) {
        // Lengths run from 0 to 1999 bytes. No verdict is demanded of these, only that the plugin
        // stays consistent after them.
        std::vector<std::uint8_t> b(rng() % 2000);
        for (auto& byte : b) byte = static_cast<std::uint8_t>(rng());
        blobs.push_back({"random bytes", b, -1});
    }
    // The saved state is a run of texts, each ended by a zero byte, and then the byte 0xFE as
    // terminator. `end` is the terminator's position and the basis for the cuts below.
    const std::size_t end = g.find('\xfe');
    check(end != std::string::npos, "the saved state has no terminator");
    // Each shorter prefix, from the empty state to the one that lacks the last byte before the
    // terminator, has to be refused.
    for (std::size_t n = 0; n < end; ++n)
        blobs.push_back({"cut after " + std::to_string(n) + " bytes", bytes(g.substr(0, n)), 0});
    // The state's own tokens with each value replaced.
    const std::string wet("\0wet\0", 5);
    const std::size_t at = g.find(wet);
    check(at != std::string::npos, "the saved state has no wet value");
    // The value lies from value_at up to the zero byte at value_end. If the key is found at 100,
    // the value starts at 105, and "-12.5" ends at 110. The replacements keep everything from
    // value_end on, and with it the separator.
    const std::size_t value_at = at + wet.size(), value_end = g.find('\0', value_at);
    // Finite decimal numbers are accepted even when far out of range; the read-back in the loop
    // below then requires them to have been clamped.
    for (const char* v : {"1e30", "-1e30", "2147483647", "-60.0000001", "6.5"})
        blobs.push_back({std::string("wet = ") + v, bytes(g.substr(0, value_at) + v + g.substr(value_end)), 1});
    // Values that must be refused: non-finite ones, text that is no number, an empty one, one too
    // large for a double, hexadecimal, and a decimal comma.
    for (const char* v : {"nan", "inf", "-inf", "abc", "", "1e400", "0x10", "1,5"})
        blobs.push_back({std::string("wet = '") + v + "'", bytes(g.substr(0, value_at) + v + g.substr(value_end)), 0});
    // The zero byte is appended by itself because constructing a string from a literal stops at
    // the first zero.
    const std::string program = std::string("__dpf_program__") + '\0';
    // The program entry, where there is one, comes first in the state. A format without programs
    // has none and skips these blobs.
    if (g.compare(0, program.size(), program) == 0) {
        const std::size_t p_end = g.find('\0', program.size());
        // 4294967296 is 2 to the 32nd, which would pass as program 0 if cut to 32 bits. The entry
        // "4" is out of range only while there are at most four programs, so it has to rise when
        // presets are added.
        for (const char* v : {"2147483647", "4294967296", "-1", "4", "99999999999", "abc", ""})
            blobs.push_back({std::string("program ") + v, bytes(program + v + g.substr(p_end)), 0});
        blobs.push_back({"two program entries", bytes(program + "0" + '\0' + g), 0});
    }
    // Keeps all up to the terminator and appends the parameter section again, this time with the
    // terminator, so that the second section is the only irregularity.
    blobs.push_back(
        {"two parameter sections", bytes(g.substr(0, end) + g.substr(g.find("__dpf_parameters_begin__"))), 0});
    blobs.push_back({"no terminator", bytes(g.substr(0, end)), 0});
    // The terminator ends the state: what follows it is ignored and the load must succeed.
    blobs.push_back({"garbage after the terminator", bytes(g + std::string(100, 'x')), 1});
    // Oversized: the parameter section repeated to over a megabyte, and
    // two megabytes of random bytes.
    {
        // `p` is just past the opening marker and its zero byte, `q` at the closing marker, so the
        // text between them is the complete list of keys and values and can be repeated without
        // breaking the syntax.
        const std::size_t p = g.find("__dpf_parameters_begin__") + std::strlen("__dpf_parameters_begin__") + 1;
        const std::size_t q = g.find("__dpf_parameters_end__");
        std::string big = g.substr(0, p);
        while (big.size() < (3u << 19)) big += g.substr(p, q - p);
        blobs.push_back({"1.5 MB of parameters", bytes(big + g.substr(q)), 0});
        // 2 << 20 is 2097152 bytes. Unlike the short random blobs, this one must be refused.
        std::vector<std::uint8_t> noise(2u << 20);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(rng());
        blobs.push_back({"2 MB of random bytes", noise, 0});
    }

    // One instance takes all the blobs in turn, so damage left behind by one load can show up in
    // the checks after a later one.
    auto instance = format.create(k_rate, k_max_block);
    std::size_t accepted = 0, failed = 0;
    for (const auto& blob : blobs) {
        // Taken before the load, to prove below that a refused state changed nothing.
        const auto before = instance->save();
        const bool ok = instance->load(blob.bytes);
        accepted += ok;
        std::string fault;
        // Keeps the first fault found for a blob; each later test is made only while `fault` is
        // empty.
        if (blob.expect >= 0 && ok != (blob.expect == 1)) fault = ok ? "accepted" : "refused";
        if (fault.empty()) {
            const std::string bad = out_of_range(*instance, params);
            if (!bad.empty()) fault = "left " + bad;
        }
        const auto saved = instance->save();
        if (fault.empty() && !ok && saved != before) fault = "refused, yet changed the state";
        if (fault.empty()) {
            // Whatever the blob did, the state saved afterwards must be one the plugin accepts and
            // saves again byte for byte.
            if (!instance->load(saved))
                fault = "re-saved, its own state was refused";
            else if (instance->save() != saved)
                fault = "re-saved, the state does not load and save to the same bytes";
        }
        // Counts each faulty blob but prints only the first ten, so one broken rule does not flood
        // the log; the total is in the summary line.
        if (!fault.empty() && failed++ < 10) fail("hostile state (" + blob.what + "): " + fault);
    }
    std::cout << "hostile states: " << blobs.size() << " loaded, " << accepted << " accepted, " << failed
              << " faults\n";
    (void)ids;
}

// The engine's tail rule for `s` at `rate`, as airmix render follows it.
std::uint32_t expected_tail(const host::Settings& s, double rate) {
    // Calls the engine's own design and tail functions, so check_tail tests that the plugin passes
    // on the right figure, not that the rule itself is right. A design that fails gives 0.
    host::Blocks blocks;
    const host::DesignReport report = host::design_into(s, rate, blocks);
    return report.status == host::DesignStatus::ok ? static_cast<std::uint32_t>(host::tail_rule(report, rate).limit)
                                                   : 0;
}

// The tail a host reads is the engine's tail rule for the settings and the
// rate; it follows a change of the settings, and the host is told.
void check_tail(Format& format, const Ids& ids) {
    std::vector<float> silence(64, 0.0f), scratch_l(64), scratch_r(64);
    const auto block = [&](Instance& i) {
        i.process(silence.data(), silence.data(), scratch_l.data(), scratch_r.data(), 64);
    };
    const host::Settings defaults;
    // The tail is counted in frames, so it has to be worked out again for each sample rate; a
    // second rate shows a value that was fixed for the first.
    for (double rate : {k_rate, 96000.0}) {
        auto i = format.create(rate, k_max_block);
        block(*i);
        const std::uint32_t want = expected_tail(defaults, rate);
        std::cout << "tail at " << rate << " Hz: " << i->tail() << " frames\n";
        // `want > 0` keeps the check from passing when the design failed and both sides are 0.
        check(i->tail() == want && want > 0, "at " + std::to_string(rate) + " Hz the tail is " +
                                                 std::to_string(i->tail()) + " frames, the tail rule's " +
                                                 std::to_string(want));
    }
    // A longer decay through a parameter: the host is told (CLAP, from
    // process()) and reads the new tail.
    const auto& decay = *host::find_setting("decay");
    host::Settings longer = defaults;
    longer.decay_s = decay.max;
    auto i = format.create(k_rate, k_max_block);
    block(*i);
    // The tail is read once before the notices are counted, so that the count taken next is a
    // baseline from before the change.
    i->tail();
    const int before = i->tail_notices;
    i->set(ids.of(decay), decay.max);
    block(*i);
    const std::uint32_t want = expected_tail(longer, k_rate);
    // Also requires the longer decay to give a longer tail than the default; otherwise a plugin
    // that ignored the change could pass.
    check(i->tail() == want && want > expected_tail(defaults, k_rate),
          "with the longest decay the tail is " + std::to_string(i->tail()) + " frames, the tail rule's " +
              std::to_string(want));
    if (std::strcmp(format.name(), "CLAP") == 0)
        check(i->tail_notices > before, "the host was not told that the tail changed");
    // The same settings from a state: the VST3 controller tells the host.
    const auto state = i->save();
    auto j = format.create(k_rate, k_max_block);
    block(*j);
    j->tail();
    const int loaded_before = j->tail_notices;
    check(j->load(state), "the state with the longest decay was refused");
    // Read straight after the load, with no block between: the new tail must not wait for audio to
    // run.
    check(j->tail() == want, "restored with the longest decay, the tail is " + std::to_string(j->tail()) + " frames");
    if (std::strcmp(format.name(), "VST3") == 0)
        check(j->tail_notices > loaded_before, "a state with a longer tail did not tell the host");
}

// A mono input (a guitar) sounds as the same signal on both inputs of the
// stereo configuration, bit for bit, through setting changes too.
void check_mono_input(Format& format, const Ids& ids, const Stereo& in) {
    const auto& size = *host::find_setting("size");
    // The same size change, at the block start nearest below the middle, goes to both renders, so
    // that they can be compared through it.
    const auto moves = [&](Instance& i, std::size_t at) {
        if (at == in.frames() / 2 / 256 * 256) i.set(ids.of(size), size.max);
    };
    Stereo both = in;
    both.r = both.l;
    std::unique_ptr<Instance> mono;
    // A refused mono configuration arrives as an exception. It is counted as a failure and the
    // remaining checks still run.
    try {
        mono = format.create(k_rate, k_max_block, true);
    } catch (const std::exception& e) {
        fail(std::string("mono in, stereo out: ") + e.what());
        return;
    }
    check(mono->input_channels == 1,
          "in the mono configuration the plugin's input has " + std::to_string(mono->input_channels) + " channels");
    Stereo out(in.frames());
    // The loop of render() written out, because the instance must be the mono one made above and
    // has no right input to pass.
    for (std::size_t at = 0; at < in.frames(); at += 256) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(256, in.frames() - at));
        moves(*mono, at);
        mono->process(&in.l[at], nullptr, &out.l[at], &out.r[at], n);
    }
    const Stereo reference = render(format, both, 256, moves);
    check(rms(out, 0, out.frames()) > 1e-4, "mono in gave silence");
    const long at = first_difference(out, reference);
    check(at < 0, "mono in differs from the same signal on both inputs at frame " + std::to_string(at));
}

// NaN and infinite input samples count as silence; a huge finite one may
// overflow the network, which the engine then clears: finite output, and
// the ambience back within a block.
void check_bad_input(Format& format, const Stereo& in) {
    Stereo bad = in, zeroed = in;
    // All three positions lie within the shortest input run_checks admits, 16384 frames, and none
    // is a multiple of 256, so the bad samples fall inside blocks.
    const std::size_t nan_at = 3000, inf_at = 6000, minus_inf_at = 9000;
    bad.l[nan_at] = std::numeric_limits<float>::quiet_NaN();
    bad.r[inf_at] = std::numeric_limits<float>::infinity();
    bad.l[minus_inf_at] = bad.r[minus_inf_at] = -std::numeric_limits<float>::infinity();
    // Only the bad samples are zeroed. At nan_at the right channel keeps its sample and at inf_at
    // the left one does, so the plugin has to replace single samples and not whole frames.
    zeroed.l[nan_at] = zeroed.r[inf_at] = zeroed.l[minus_inf_at] = zeroed.r[minus_inf_at] = 0.0f;
    const Stereo out = render(format, bad, 256);
    check(all_finite(out), "NaN or infinite input gave a non-finite output sample");
    const long at = first_difference(out, render(format, zeroed, 256));
    check(at < 0, "NaN and infinite input do not sound as silence (differs at frame " + std::to_string(at) + ")");

    Stereo huge = in;
    const std::size_t huge_at = in.frames() / 4;
    huge.l[huge_at] = huge.r[huge_at] = 1e30f;
    const Stereo after = render(format, huge, 256);
    check(all_finite(after), "a 1e30 input sample gave a non-finite output sample");
    // Start of the second block after the one with the huge sample. With 20000 frames the sample
    // is at 5000, in block 19, and the measurement covers block 21, from 5376; block 20 is left
    // for the recovery.
    const std::size_t back = (huge_at / 256 + 2) * 256;
    check(rms(after, back, back + 256) > 0, "no sound in the second block after a 1e30 input sample");
}

// NaN and infinite parameter values: finite sound always; NaN counts as
// the default, -inf and +inf as the ends of the range.
void check_bad_parameters(Format& format, const Ids& ids, const Stereo& in) {
    const auto& wet = *host::find_setting("wet");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Renders the whole input with wet set to `value` before the first block and all else at its
    // default.
    const auto with = [&](double value) {
        return render(format, in, 256, {}, [&](Instance& i) { i.set(ids.of(wet), value); });
    };
    const Stereo defaults = render(format, in, 256);
    check(first_difference(with(nan), defaults) < 0, "wet = NaN does not sound as the default");
    check(first_difference(with(-inf), with(wet.min)) < 0, "wet = -inf does not sound as off");
    check(first_difference(with(inf), with(wet.max)) < 0, "wet = +inf does not sound as the top of the range");
    // Every setting NaN, then +inf, then -inf, while running.
    const Stereo moved = render(format, in, 256, [&](Instance& i, std::size_t at) {
        const double values[] = {nan, inf, -inf};
        // A quarter of the input, rounded down to a block start. With 16384 frames, NaN goes in at
        // 4096, +inf at 8192 and -inf at 12288.
        const std::size_t step = in.frames() / 4 / 256 * 256;
        for (int k = 0; k < 3; ++k)
            if (at == step * std::size_t(k + 1))
                for (const auto& info : host::setting_table()) i.set(ids.of(info), values[k]);
    });
    check(all_finite(moved), "NaN or infinite parameter values gave a non-finite output sample");
}

// Every block watched, through glides, crossfades, presets, bypass and
// bad values; the parameters move every few blocks. Locks are forbidden
// too, a try-lock that never waits included: its cost is the system's.
void check_realtime(Format& format, const Ids& ids, const Stereo& in) {
#ifdef _WIN32
    (void)format, (void)ids, (void)in;
#else
    // Looked up, not linked, so that the Windows build and the benchmark
    // run without the interposer.
    using Watch = void (*)(int);
    using First = const char* (*)();
    using Available = int (*)();
    // Searches the libraries already loaded into the process, so the symbols are found only when
    // the test was started with the interposer in place; otherwise the pointer is null.
    const auto watch = reinterpret_cast<Watch>(dlsym(RTLD_DEFAULT, "air_rt_watch"));
    const auto first = reinterpret_cast<First>(dlsym(RTLD_DEFAULT, "air_rt_first_forbidden"));
    const auto available = reinterpret_cast<Available>(dlsym(RTLD_DEFAULT, "air_rt_available"));
    // The order counts: available() may be called only after its pointer has been tested.
    if (!watch || !first || !available || !available()) {
        // Without the interposer the check is skipped quietly, unless AIR_RT_REQUIRED starts with
        // '1'. Set it where a skipped check must not look like a passed one.
        const char* required = std::getenv("AIR_RT_REQUIRED");
        check(!(required && *required == '1'), "the real-time interposer is not loaded");
        return;
    }
    const auto& size = *host::find_setting("size");
    const auto& wet = *host::find_setting("wet");
    const auto& decay = *host::find_setting("decay");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::size_t blocks = 0;
    std::string forbidden;
    // Blocks of one frame, and (where the format allows it) a host that
    // hands the plugin no list for its output parameter changes.
    struct Run {
        std::uint32_t block;
        bool output_list;
    };
    const Run runs[] = {{64, true}, {333, true}, {1, true}, {64, false}, {1, false}};
    for (const Run& run : runs) {
        // The runs without an output list apply to VST3 alone; other formats skip them.
        if (!run.output_list && std::strcmp(format.name(), "VST3") != 0) continue;
        const std::uint32_t block = run.block;
        auto instance = format.create(k_rate, k_max_block);
        instance->watch_hook = watch;
        instance->output_list = run.output_list;
        Stereo out(in.frames());
        // At one frame a block, the changes every few hundred frames.
        const std::size_t every = block == 1 ? 200 : 1;
        for (std::size_t at = 0, k = 0; at < in.frames(); at += block, ++k) {
            // Steps without a case leave the previous change time to run before the next one,
            // while steps 6 to 10 follow each other directly and overlap decay, preset, bypass and
            // a NaN level.
            switch (k % (12 * every)) {
                case 2:
                    // The size varies from round to round, between 4.0 and 22.6: block 2 sets 4 +
                    // 2 * 3.1 = 10.2 and block 14 sets 4.0.
                    instance->set(ids.of(size), 4.0 + double(k % 7) * 3.1);
                    break;  // a crossfade
                case 4:
                    instance->set(ids.of(wet), -20.0 + double(k % 5));
                    break;  // a glide
                case 6:
                    instance->set(ids.of(decay), 0.4 + double(k % 3) * 0.5);
                    break;
                case 7:
                    instance->select_preset(k % host::presets().size());
                    break;
                case 8:
                    instance->set(ids.bypass, 1.0);
                    break;
                case 9:
                    instance->set(ids.bypass, 0.0);
                    break;
                case 10:
                    instance->set(ids.of(wet), nan);
                    break;
                default:
                    break;
            }
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, in.frames() - at));
            watch(1);
            watch(0);
            instance->process(&in.l[at], &in.r[at], &out.l[at], &out.r[at], n);
            // A non-null result names the forbidden call. The text records the block size and the
            // kind of run, as they are needed to repeat it.
            if (const char* call = first()) {
                forbidden = std::string(call) + " (blocks of " + std::to_string(block) + " frames" +
                            (run.output_list ? "" : ", no output parameter list") + ")";
                break;
            }
            ++blocks;
        }
        // The break above leaves only the loop over blocks; this one ends the remaining runs, so
        // the report names the first forbidden call.
        if (!forbidden.empty()) break;
    }
    std::cout << "real time: " << blocks << " blocks watched" << (forbidden.empty() ? "" : ", then " + forbidden)
              << "\n";
    check(forbidden.empty(), "the plugin's process made a forbidden call: " + forbidden);
#endif
}

// The VST3 class IDs, as the SDK writes them: the same on every system, so
// that a project saved on one finds the plugin on another.
void check_class_ids(Format& format) {
    const auto ids = format.class_ids();
    // Another format that lists no class IDs has nothing to check. A VST3 plugin that lists none
    // goes on and fails the comparison below.
    if (ids.empty() && std::strcmp(format.name(), "VST3") != 0) return;
    const std::vector<std::string> expected = {
        "Audio Module Class " + std::string(k_vst3_component_id),
        "Component Controller Class " + std::string(k_vst3_controller_id),
    };
    for (const auto& id : ids) std::cout << "class " << id << "\n";
    // Compares the number, the order and the text of the entries: the component has to come first,
    // then the controller.
    check(ids == expected, "the VST3 class IDs are not those of every system's build");
}

}  // namespace

// Runs all the checks on one plugin format and returns the exit code: 0 when all passed, 1 when a
// check failed, 2 when the arguments or the input cannot be used. The input is read once and
// shared by the checks, which make their own plugin instances; the IDs found by check_scan go to
// those that set parameters.
int run_checks(Format& format, int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: PLUGIN IN.raw OUT_DIR [NAME=VALUE...]\n";
        return 2;
    }
    const Stereo in = read_input(argv[1]);
    const std::string out_dir = argv[2];
    // At least 16384 frames. check_bad_input writes at fixed frames up to 9000, and the checks
    // that act at a half, a third or a quarter of the input need several blocks on each side.
    if (in.frames() < 4 * 4096) {
        std::cerr << argv[1] << ": too short an input (" << in.frames() << " frames)\n";
        return 2;
    }
    host::Settings chosen;
    try {
        // Each remaining argument changes one setting in `chosen`; the others keep their defaults.
        // One that cannot be applied throws and ends the run before any plugin is created.
        for (int i = 3; i < argc; ++i) host::apply_setting(chosen, argv[i]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }

    const Ids ids = check_scan(format);
    // Stops here after a failed scan, since Ids::of throws for a name that was not found and a
    // wrong range would make the later results meaningless.
    if (g_failures) return 1;
    check_presets(format);
    check_class_ids(format);
    check_renders(format, ids, in, out_dir, chosen);
    check_level_change(format, ids, in);
    check_bypass(format, ids, in);
    check_state(format, ids, in, chosen);
    check_state_keeps_bypass_and_program(format, ids, in);
    check_hostile_states(format, ids);
    check_tail(format, ids);
    check_mono_input(format, ids, in);
    check_bad_input(format, in);
    check_bad_parameters(format, ids, in);
    check_realtime(format, ids, in);
    std::cout << format.name() << ": "
              << (g_failures ? std::to_string(g_failures) + " checks FAILED" : "all checks passed") << "\n";
    return g_failures ? 1 : 0;
}

}  // namespace air::dpf::test
