// Writes the bundle's Turtle files from the settings table and the preset
// table: manifest.ttl, the plugin's description and its presets.
//   air_lv2_ttl BUNDLE_DIR
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "airlv2/ports.h"
#include "airplugin/identity.h"

namespace {

using air::host::SettingInfo;

// Each of the three files starts with this block, because Turtle prefixes hold only within the
// document that declares them. A writer that uses a new prefix needs it added here; a prefix that
// a file declares but doesn't use does no harm.
const char* const k_prefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The group and preset URIs are built from this one, so changing it renames all of them as well.
const std::string k_uri = air::lv2::k_plugin_uri;
// This name and the next serve twice: main() saves under them and the manifest's rdfs:seeAlso
// points to them. They are relative references, resolved against the manifest's own place in the
// bundle.
const std::string k_plugin_file = "guitar_air_mixer.ttl";
const std::string k_presets_file = "presets.ttl";
const std::string k_project_uri = std::string("urn:guitar-air-mixer:project");

// A Turtle decimal: always with a point, so that it reads as a number of
// the decimal type rather than an integer.
std::string number(double v) {
    char buf[64];
    // Nine significant digits at most, printed without trailing zeros: 0.5 gives "0.5" and 20
    // gives "20".
    std::snprintf(buf, sizeof buf, "%.9g", v);
    std::string s = buf;
    // "20" has neither a point nor an exponent and becomes "20.0". "1e-05" is left as it is, since
    // ".0" after an exponent would not be a number; Turtle reads that form as a double.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Makes a Turtle string literal, escaping the two characters that would end it or start an escape:
// a "b" becomes "a \"b\"". Other characters are copied unchanged, so the text must be a single
// line.
std::string quoted(const std::string& text) {
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

// The LV2 unit of a table unit; empty when there is none, which stops the
// build: a new unit must be named here.
std::string unit_uri(const std::string& unit) {
    if (unit == "ms") return "units:ms";
    if (unit == "s") return "units:s";
    if (unit == "m") return "units:m";
    if (unit == "%") return "units:pc";
    if (unit == "Hz") return "units:hz";
    if (unit == "dB") return "units:db";
    return "";
}

// The name goes into the URI unescaped, so it may hold only characters that are valid there, which
// excludes spaces. The manifest and the presets file both call this, which keeps their subjects
// identical.
std::string preset_uri(const air::host::Preset& p) { return k_uri + ":preset:" + p.name; }

// Used for a group's definition and for the ports that refer to it, so that the two match. "#in"
// and "#out" are already the audio groups, so a settings group needs another symbol.
std::string group_uri(const std::string& group) { return k_uri + "#" + group; }

// Who makes the plugin, as a doap:maintainer.
void maker(std::ostream& o, const char* indent) {
    // The text ends with a semicolon, so the caller must go on with another property of the same
    // subject.
    o << indent << "doap:maintainer [\n"
      << indent << "    a foaf:Person ;\n"
      << indent << "    foaf:name " << quoted(air::plugin::k_maker) << " ;\n"
      << indent << "    foaf:mbox <mailto:" << air::plugin::k_email << "> ;\n"
      << indent << "    foaf:homepage <" << air::plugin::k_homepage << ">\n"
      << indent << "] ;\n";
}

// The LV2 version, in the manifest too: hosts choose between installed
// bundles of the plugin by the version they read there.
void version(std::ostream& o) {
    o << "    lv2:minorVersion " << air::lv2::k_minor_version << " ;\n"
      << "    lv2:microVersion " << air::lv2::k_micro_version << " ;\n";
}

// Writes one port without a separator; the caller puts the commas between ports. Only the comment
// is escaped, so symbol and name must contain no quotes or backslashes. The side completes the
// designation, as in pg:left.
void audio_port(std::ostream& o, int index, const char* symbol, const char* name, bool input, const char* side,
                const char* comment) {
    o << "    [\n"
      << "        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol \"" << symbol << "\" ;\n"
      << "        lv2:name \"" << name << "\" ;\n"
      << "        rdfs:comment " << quoted(comment) << " ;\n"
      << "        pg:group <" << k_uri << (input ? "#in" : "#out") << "> ;\n"
      << "        lv2:designation pg:" << side << "\n"
      << "    ]";
}

// Returns false before anything is written to the stream when the setting's unit is unknown. Like
// audio_port(), it leaves the separators to the caller.
bool setting_port(std::ostream& o, int index, const SettingInfo& info, double default_value) {
    const std::string unit = info.is_switch ? "" : unit_uri(info.unit);
    // A switch's values are the integers 0 and 1, and a setting of named
    // values takes whole numbers.
    const auto value = [&](double v) {
        // The cast drops any fraction, so 2.0 is written as "2".
        return info.is_switch || info.choices ? std::to_string(static_cast<int>(v)) : number(v);
    };
    // An empty unit is an error only for a plain numeric setting: a switch never looks its unit
    // up, and named values may do without one.
    if (unit.empty() && !info.is_switch && !info.choices) {
        std::cerr << "air_lv2_ttl: setting '" << info.name << "' has unit '" << info.unit
                  << "', which has no LV2 unit here\n";
        return false;
    }
    // The last property here has no semicolon. Each optional one below brings its own in front, so
    // whichever of them apply, the list stays well formed up to the closing bracket.
    o << "    [\n"
      << "        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol \"" << info.name << "\" ;\n"
      << "        lv2:name \"" << air::plugin::label(info) << "\" ;\n"
      << "        rdfs:comment " << quoted(info.help) << " ;\n"
      << "        pg:group <" << group_uri(info.group) << "> ;\n"
      << "        lv2:default " << value(air::plugin::shown_value(info, default_value)) << " ;\n"
      << "        lv2:minimum " << value(info.min) << " ;\n"
      << "        lv2:maximum " << value(info.max);
    if (info.is_switch)
        o << " ;\n        lv2:portProperty lv2:integer , lv2:toggled";
    else if (!unit.empty())
        o << " ;\n        units:unit " << unit;
    if (air::plugin::heard_logarithmically(info)) o << " ;\n        lv2:portProperty pprops:logarithmic";
    if (info.choices) {
        // A few named values: the host shows a list of their names.
        o << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
        // Both ends are included: a range of 0 to 2 gives three points. The choices must therefore
        // be consecutive whole numbers.
        for (int v = static_cast<int>(info.min); v <= static_cast<int>(info.max); ++v)
            o << " ;\n        lv2:scalePoint [\n            rdfs:label " << quoted(air::host::choice_name(info, v))
              << " ;\n            rdf:value " << v << "\n        ]";
    }
    // The lowest value of the range doubles as "off", so the host can show the word instead of the
    // number.
    if (info.allows_off)
        o << " ;\n        lv2:scalePoint [\n            rdfs:label \"off\" ;\n            rdf:value "
          << number(info.min) << "\n        ]";
    o << "\n    ]";
    return true;
}

// On false the stream holds an unfinished description, which the caller must discard.
bool write_plugin(std::ostream& o) {
    o << k_prefixes;
    o << "<" << k_project_uri << ">\n"
      << "    a doap:Project ;\n"
      << "    doap:name " << quoted(air::plugin::k_name) << " ;\n"
      << "    doap:shortdesc " << quoted(air::plugin::k_short_description) << " ;\n"
      << "    doap:homepage <" << air::plugin::k_homepage << "> ;\n"
      << "    doap:license <" << air::plugin::k_licence_uri << "> ;\n";
    maker(o, "    ");
    o << "    doap:release [\n        doap:revision " << quoted(AIR_VERSION) << "\n    ] .\n\n";
    o << "<" << k_uri << "#in>\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:name \"Input\" ;\n"
      << "    lv2:symbol \"in\" .\n\n";
    o << "<" << k_uri << "#out>\n    a pg:StereoGroup , pg:OutputGroup ;\n    lv2:name \"Output\" ;\n"
      << "    lv2:symbol \"out\" ;\n    pg:source <" << k_uri << "#in> .\n\n";
    // The groups of the controls, each once, in the table's order.
    for (std::uint32_t g = 0; g < air::plugin::group_count(); ++g)
        o << "<" << group_uri(air::plugin::group_symbol(g)) << ">\n    a pg:Group ;\n    lv2:name "
          << quoted(air::plugin::group_name(g)) << " ;\n    lv2:symbol " << quoted(air::plugin::group_symbol(g))
          << " .\n\n";
    o << "<" << k_uri << ">\n"
      << "    a lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n"
      << "    doap:name " << quoted(air::plugin::k_name) << " ;\n"
      << "    doap:shortdesc " << quoted(air::plugin::k_short_description) << " ;\n"
      << "    rdfs:comment " << quoted(air::plugin::k_description) << " ;\n"
      << "    doap:license <" << air::plugin::k_licence_uri << "> ;\n";
    maker(o, "    ");
    o << "    lv2:project <" << k_project_uri << "> ;\n";
    version(o);
    // hardRTCapable promises hosts that run() suits a real-time thread; realtime_test.cpp checks
    // this by watching run() for forbidden calls.
    o << "    ui:ui <" << air::lv2::k_ui_uri << "> ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
      << "    pg:mainInput <" << k_uri << "#in> ;\n"
      << "    pg:mainOutput <" << k_uri << "#out> ;\n"
      << "    lv2:port\n";
    // From here to the final full stop, all ports form one comma-separated list of objects of
    // lv2:port.
    audio_port(o, air::lv2::k_port_in_0, "in_l", "Input left", true, "left", "left channel of the signal to process");
    o << " , \n";
    audio_port(o, air::lv2::k_port_in_1, "in_r", "Input right", true, "right",
               "right channel of the signal to process");
    o << " , \n";
    audio_port(o, air::lv2::k_port_out_0, "out_l", "Output left", false, "left",
               "left channel: the dry signal with the ambience");
    o << " , \n";
    audio_port(o, air::lv2::k_port_out_1, "out_r", "Output right", false, "right",
               "right channel: the dry signal with the ambience");
    // The bypass is not an entry of the settings table, so its port is written by hand.
    o << " , \n"
      << "    [\n"
      << "        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << air::lv2::k_port_enabled << " ;\n"
      << "        lv2:symbol \"enabled\" ;\n"
      << "        lv2:name \"Enabled\" ;\n"
      << "        rdfs:comment \"the host's bypass: 0 passes the input through after a short crossfade, 1 "
         "processes\" ;\n"
      << "        lv2:designation lv2:enabled ;\n"
      << "        lv2:portProperty lv2:integer , lv2:toggled ;\n"
      << "        lv2:default 1 ;\n"
      << "        lv2:minimum 0 ;\n"
      << "        lv2:maximum 1\n"
      << "    ]";
    const air::host::Settings defaults;
    // Port numbers follow the table's order: the third setting gets k_first_setting_port + 2.
    // Inserting or moving an entry renumbers the ports after it, and the plugin binary has to
    // count the same way.
    int index = air::lv2::k_first_setting_port;
    for (const auto& info : air::host::setting_table()) {
        o << " , \n";
        // info.field is a pointer to a member of Settings, so a default-constructed Settings
        // supplies each port's default.
        if (!setting_port(o, index++, info, defaults.*(info.field))) return false;
    }
    o << " .\n\n";
    // The panel: embedded in the host's window, idled by the host.
    o << "<" << air::lv2::k_ui_uri << ">\n"
      << "    a ui:X11UI ;\n"
      << "    lv2:requiredFeature ui:parent , ui:idleInterface ;\n"
      << "    lv2:optionalFeature ui:touch , urid:map , opts:options ;\n"
      << "    lv2:extensionData ui:idleInterface .\n";
    return true;
}

// Presets address ports by symbol, not index, so the symbol written here must equal the one
// setting_port() gives the same setting.
void write_presets(std::ostream& o) {
    o << k_prefixes;
    for (const auto& p : air::host::presets()) {
        o << "<" << preset_uri(p) << ">\n"
          << "    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << k_uri << "> ;\n"
          << "    rdfs:label " << quoted(p.name) << " ;\n"
          << "    rdfs:comment " << quoted(p.description) << " ;\n"
          << "    lv2:port";
        // The separator goes before each item except the first one written, so a skipped switch
        // leaves no stray comma, even at the start or end of the table.
        bool first = true;
        for (const auto& info : air::host::setting_table()) {
            if (info.is_switch) continue;  // presets leave the switches as they are
            o << (first ? "\n" : " , \n") << "        [ lv2:symbol \"" << info.name << "\" ; pset:value "
              << number(air::plugin::shown_value(info, p.settings.*(info.field))) << " ]";
            first = false;
        }
        o << " .\n\n";
    }
}

// Hosts read the manifest to discover what a bundle holds, so it names only types, binaries and
// where to read on. Each preset also says here which plugin it applies to, so a host can list it
// before loading the presets file.
void write_manifest(std::ostream& o) {
    o << k_prefixes;
    o << "<" << k_uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << air::lv2::k_binary_name << "> ;\n";
    version(o);
    o << "    rdfs:seeAlso <" << k_plugin_file << "> .\n\n";
    o << "<" << air::lv2::k_ui_uri << ">\n    a ui:X11UI ;\n    ui:binary <" << air::lv2::k_ui_binary_name
      << "> ;\n    rdfs:seeAlso <" << k_plugin_file << "> .\n\n";
    for (const auto& p : air::host::presets())
        o << "<" << preset_uri(p) << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << k_uri << "> ;\n"
          << "    rdfs:seeAlso <" << k_presets_file << "> .\n\n";
}

// Replaces an existing file; the directory must already exist.
bool save(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // Closing comes before the test because buffered text may reach the disk only now, and a
    // failure at that point would otherwise go unnoticed.
    f.close();
    if (!f) {
        std::cerr << "air_lv2_ttl: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a setting or a file fails, and 0 when all three files are
// written, so a build step can stop on failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: air_lv2_ttl BUNDLE_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    // All text is built in memory first, so a setting with an unknown unit ends the program before
    // any file is touched.
    std::ostringstream plugin, presets, manifest;
    if (!write_plugin(plugin)) return 1;
    write_presets(presets);
    write_manifest(manifest);
    // The manifest comes last and && stops at the first failure, so a new manifest is not written
    // unless the files it points to have been saved.
    const bool ok = save(dir + "/" + k_plugin_file, plugin.str()) && save(dir + "/" + k_presets_file, presets.str()) &&
                    save(dir + "/manifest.ttl", manifest.str());
    return ok ? 0 : 1;
}
