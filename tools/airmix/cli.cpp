/*
 * Parses the words after a command into Options and writes the help texts, both from one table of
 * flags. parse looks a word up in the table, checks that the flag applies to the command, fetches
 * its value and calls the flag's own setter, which checks the value where needed and stores it;
 * --library-dir instead goes straight to air::host. Settings stay as text during parsing, and
 * settings_of later builds them from the preset and the --set values, so --preset may come after
 * --set. Mistakes found here are thrown as UsageError.
 */
#include "cli.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "airhost/loader.h"
#include "airhost/rate_range.h"
#include "suggest.h"

namespace airmix {
namespace {

using air::host::SampleFormat;

// Accepts v only if strtol consumes all of it: "12x" leaves end at 'x' and is refused. An empty
// string needs its own test, because there end already points at the terminator. A number too
// large for long is clamped by strtol to the limit of long, so it fails the range test as long as
// the bounds are tighter than that. The bounds must also fit in an int for the cast.
int parse_int(const char* flag, const std::string& v, long low, long high) {
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < low || n > high)
        throw UsageError(std::string(flag) + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", got '" + v + "'");
    return static_cast<int>(n);
}

double parse_db(const char* flag, const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // strtod also reads "nan" and "inf". NaN compares false with everything, so the limit of 120
    // alone would let it through; isfinite stops it.
    if (v.empty() || *end != '\0' || !std::isfinite(x) || std::fabs(x) > 120)
        throw UsageError(std::string(flag) + " wants a level in dB from -120 to 120, got '" + v + "'");
    return x;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// A value from a fixed list; a mistyped one gets the closest or the list.
std::string one_of(const char* what, const std::string& value, const std::vector<std::string>& known) {
    // An exact match is returned unchanged, so a setter can store the result directly. Otherwise
    // this throws, with the full list only when did_you_mean has no suggestion.
    if (std::find(known.begin(), known.end(), value) != known.end()) return value;
    const std::string hint = did_you_mean(value, known);
    throw UsageError("unknown " + std::string(what) + " '" + value + "'" +
                     (hint.empty() ? " (known: " + joined(known) + ")" : hint));
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (const auto& p : air::host::presets()) names.push_back(p.name);
    return names;
}

std::vector<std::string> setting_names() {
    std::vector<std::string> names;
    for (const auto& info : air::host::setting_table()) names.push_back(info.name);
    return names;
}

constexpr air::host::RateRangeText k_rate_help =
    air::host::rate_range_text("sample rate of the impulse response, ", " (default 48000)");

// The settings' own check (with its range) runs when the settings are
// built; here only the name, so that a mistyped one gets a hint.
void set_setting(Options& o, const std::string& v) {
    // Without a '=', find returns npos and substr yields the whole word, so the name is still
    // checked.
    const std::string name = v.substr(0, v.find('='));
    // Called for the exception it throws; the returned name is not needed.
    if (!air::host::find_setting(name)) one_of("setting", name, setting_names());
    // The whole NAME=VALUE text is kept, in the order typed, for settings_of to apply.
    o.sets.push_back(v);
}

}  // namespace

// Each row gives the long name, the short letter (0 for none), the value's placeholder (null for a
// switch), the help text, the commands it applies to (an empty list means all), the kind of
// completion and the setter. The parser and the help both read these rows, so a new option needs
// no change in either. The table is static because find_long, find_short and flags_of hand out
// pointers into it.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> table = {
        {"--preset",
         'p',
         "P",
         "start from preset P (airmix presets lists them; default studio)",
         {"render", "ir"},
         Completion::Preset,
         [](Options& o, const std::string& v) { o.preset = one_of("preset", v, preset_names()); }},
        {"--set",
         's',
         "NAME=VALUE",
         "change one setting, as often as needed (airmix presets lists them)",
         {"render", "ir"},
         Completion::Setting,
         set_setting},
        {"--library",
         0,
         "L",
         "auto (default), gen<N>/<CLASS> such as gen3/GENERIC_MULTI_CORE, or a path to a .so",
         {"render", "demo", "ir"},
         Completion::Library,
         [](Options& o, const std::string& v) { o.library = v; }},
        {"--library-dir",
         0,
         "DIR",
         "look for the libraries in DIR/gen<N>/ (also the environment variable AIRMIX_LIBRARY_DIR)",
         {"render", "demo", "ir", "libraries"},
         Completion::Folder,
         [](Options&, const std::string& v) { air::host::use_library_dir(v); }},
        {"--block",
         0,
         "N",
         "frames per call of the library, 1 to 1048576 (default 4096; the output is the same for every N but with the "
         "x87 libraries, whose last bits follow where each call ends)",
         {"render"},
         Completion::None,
         [](Options& o, const std::string& v) { o.block = parse_int("--block", v, 1, 1 << 20); }},
        {"--format",
         0,
         "F",
         "sample format: float (default where the type holds it), pcm24 or pcm16",
         {"render"},
         Completion::Format,
         [](Options& o, const std::string& v) {
             // one_of lets only names from sample_formats() through, so the last branch can only
             // mean pcm16. A format added to that list needs a branch here too, or it would be
             // stored as Pcm16.
             const std::string f = one_of("sample format", v, sample_formats());
             o.format = f == "float" ? SampleFormat::Float : f == "pcm24" ? SampleFormat::Pcm24 : SampleFormat::Pcm16;
         }},
        {"--type",
         't',
         "T",
         "file type of standard output when OUT is -: au (default; float, readable from a pipe), flac, or wav and "
         "aiff when standard output is a file",
         {"render"},
         Completion::StreamType,
         [](Options& o, const std::string& v) { o.type = one_of("stream type", v, stream_types()); }},
        {"--gain",
         0,
         "DB",
         "output gain in dB, applied after the ambience",
         {"render"},
         Completion::None,
         [](Options& o, const std::string& v) { o.gain_db = parse_db("--gain", v); }},
        {"--normalize",
         0,
         nullptr,
         "bring the output's peak to -1 dBFS (renders twice; not with standard input)",
         {"render"},
         Completion::None,
         [](Options& o, const std::string&) { o.normalize = true; }},
        {"--out-dir",
         'o',
         "DIR",
         "write each input to DIR under its own name (.wav when its type is not written); DIR is made if missing",
         {"render"},
         Completion::Folder,
         [](Options& o, const std::string& v) { o.out_dir = v; }},
        {"--jobs",
         'j',
         "N",
         "render at most N files at once (default: one per logical processor)",
         {"render"},
         Completion::None,
         [](Options& o, const std::string& v) { o.jobs = parse_int("--jobs", v, 1, 1024); }},
        {"--rate",
         'r',
         "HZ",
         k_rate_help.text,
         {"ir"},
         Completion::None,
         [](Options& o, const std::string& v) {
             o.rate = parse_int("--rate", v, static_cast<long>(air::host::k_min_rate),
                                static_cast<long>(air::host::k_max_rate));
         }},
        {"--plot",
         0,
         "FILE.png",
         "draw the impulse response with gnuplot",
         {"ir"},
         Completion::File,
         [](Options& o, const std::string& v) { o.plot = v; }},
        {"--wav",
         0,
         "FILE.wav",
         "write the impulse response as a stereo float file",
         {"ir"},
         Completion::File,
         [](Options& o, const std::string& v) { o.wav = v; }},
        {"--table",
         0,
         nullptr,
         "print one Markdown table with a column per file",
         {"analyze"},
         Completion::None,
         [](Options& o, const std::string&) { o.table = true; }},
        {"--quiet",
         'q',
         nullptr,
         "print nothing but warnings and errors",
         {"render", "demo", "ir"},
         Completion::None,
         [](Options& o, const std::string&) { o.quiet = true; }},
        {"--help",
         'h',
         nullptr,
         "this help",
         {},
         Completion::None,
         [](Options& o, const std::string&) { o.help = true; }},
    };
    return table;
}

namespace {

bool applies(const Flag& f, const Command& c) {
    return f.commands.empty() || std::find(f.commands.begin(), f.commands.end(), c.name) != f.commands.end();
}

// The name is compared with its leading dashes. The result is null for an unknown flag and says
// nothing about the command; callers test that with applies.
const Flag* find_long(const std::string& name) {
    for (const auto& f : flags())
        if (name == f.name) return &f;
    return nullptr;
}

const Flag* find_short(char letter) {
    // The first test skips rows whose letter is 0, which marks a flag without a short form.
    for (const auto& f : flags())
        if (f.short_name && f.short_name == letter) return &f;
    return nullptr;
}

std::vector<std::string> long_names_of(const Command& c) {
    std::vector<std::string> names;
    for (const Flag* f : flags_of(c)) names.push_back(f->name);
    return names;
}

// A group of short flags ("-q", "-qp hall-air", "-phall-air"): switches
// first, at most one flag with a value, last, its value the rest of the
// word or the next one. False when a letter is not a flag of the command.
bool apply_short_group(const std::string& word, const std::vector<std::string>& words, std::size_t& i,
                       const Command& command, Options& o) {
    // Flags are collected first and set only after the whole group has been accepted. When this
    // returns false, neither o nor i has changed, and parse can go on to explain the word.
    std::vector<std::pair<const Flag*, std::string>> found;
    for (std::size_t at = 1; at < word.size(); ++at) {
        const Flag* f = find_short(word[at]);
        if (!f || !applies(*f, command)) return false;
        // In "-qphall-air", q is a switch and the loop goes on; p takes a value, so the rest,
        // "hall-air", belongs to it and the loop stops. A '=' has no special meaning here.
        if (!f->argument) {
            found.emplace_back(f, "");
            continue;
        }
        if (at + 1 < word.size()) {
            found.emplace_back(f, word.substr(at + 1));
        } else {
            if (i + 1 >= words.size()) throw UsageError(flag_label(*f) + " needs a value");
            // Moving i makes parse skip the word that was used as the value.
            found.emplace_back(f, words[++i]);
        }
        break;
    }
    for (const auto& [f, value] : found) f->set(o, value);
    return true;
}

}  // namespace

// Keeps the order of the table, which is therefore the order of the options in the help. The
// pointers stay valid because the table is static.
std::vector<const Flag*> flags_of(const Command& c) {
    std::vector<const Flag*> of;
    for (const auto& f : flags())
        if (applies(f, c)) of.push_back(&f);
    return of;
}

const Command* find_command(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    names.push_back("help");
    return names;
}

// Both the accepted values of --format and the names listed when one is mistyped.
const std::vector<std::string>& sample_formats() {
    static const std::vector<std::string> formats = {"float", "pcm24", "pcm16"};
    return formats;
}

const std::vector<std::string>& stream_types() {
    static const std::vector<std::string> types = {"au", "flac", "wav", "aiff"};
    return types;
}

std::string flag_label(const Flag& f) {
    // Four spaces are as wide as "-p, ", so long names line up whether or not a flag has a letter:
    // "-p, --preset P" above "    --block N".
    std::string label = f.short_name ? std::string("-") + f.short_name + ", " : std::string("    ");
    label += f.name;
    if (f.argument) label += std::string(" ") + f.argument;
    return label;
}

// Works through the words once, from left to right, calling setters as it goes. A repeated flag
// with a single value therefore keeps the last one, while --set adds to its list. Flags and file
// names may be mixed, and i also moves past a word taken as a value.
Options parse(const std::vector<std::string>& words, const Command& command) {
    Options o;
    bool options_ended = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& a = words[i];
        // "-" alone is standard input or output; after "--" every word is a
        // file name, so a file named "-x.wav" can still be given.
        if (options_ended || a == "-" || a.empty() || a[0] != '-') {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        // One dash only: a group of short flags. The long form is handled below.
        if (a.compare(0, 2, "--") != 0) {
            if (apply_short_group(a, words, i, command, o)) continue;
            // The group was refused, so find out why. A single letter that belongs to another
            // command gets its own message: -r with render is reported as --rate, which does not
            // apply there. Anything else gets a suggestion or the advice about "--".
            if (a.size() == 2)
                if (const Flag* f = find_short(a[1]))
                    throw UsageError("option " + a + " (" + f->name + ") does not apply to " + command.name);
            const std::string hint = did_you_mean(a, long_names_of(command));
            throw UsageError("option " + a + " is not an option of " + command.name +
                             (hint.empty() ? "; a file name that begins with '-' goes after '--'" : hint));
        }
        // Only the first '=' separates, so "--set=NAME=VALUE" gives the name "--set" and the value
        // "NAME=VALUE". Without one, eq is npos and the name is the whole word.
        const auto eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const Flag* f = find_long(name);
        // f is null for an unknown name and set for a flag of another command; the message tells
        // the two apart.
        if (!f || !applies(*f, command))
            throw UsageError("option " + name + (f ? " does not apply to " : " is not an option of ") + command.name +
                             did_you_mean(name, long_names_of(command)));
        std::string value;
        if (eq != std::string::npos) {
            if (!f->argument) throw UsageError(name + " takes no value");
            // "--gain=" yields an empty value rather than taking the next word; refusing it is up
            // to the setter.
            value = a.substr(eq + 1);
        } else if (f->argument) {
            if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
            // The next word is taken whatever it begins with, so "--gain -6" works.
            value = words[++i];
        }
        f->set(o, value);
    }
    return o;
}

namespace {

// `lead` then `text`, its words filled to 110 columns, later lines
// indented under the first word of `text`.
std::string wrapped(const std::string& lead, const std::string& text) {
    constexpr std::size_t k_width = 110;
    std::string out = lead, word;
    std::size_t column = lead.size();
    bool first = true;
    // Runs one step past the end, where the missing character counts as a space, so that the last
    // word is written too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') {
            word += text[i];
            continue;
        }
        // Several spaces in a row count as one.
        if (word.empty()) continue;
        // The 1 is the space before the word: at column 100 a word of 9 letters still fits (110),
        // one of 10 moves to the next line. The first word always stays beside the lead, and a
        // word longer than the line is not split.
        if (!first && column + 1 + word.size() > k_width) {
            out += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        word.clear();
        first = false;
    }
    return out + "\n";
}

}  // namespace

std::string usage() {
    std::string u = "usage:\n";
    for (const auto& c : commands())
        for (const auto& line : c.synopsis) u += "  airmix " + line + "\n";
    u += "  airmix help COMMAND | airmix COMMAND --help   what a command does and its options\n"
         "  airmix --version\n"
         "exit codes: 0 done, 1 a file or render failed, 2 a mistake on the command line, 3 standard output's\n"
         "reader closed it early\n";
    return u;
}

std::string command_help(const Command& c) {
    std::string h = "usage: ";
    // The seven spaces are as wide as "usage: ", so further synopsis lines align with the first.
    for (std::size_t i = 0; i < c.synopsis.size(); ++i) h += (i ? "       airmix " : "airmix ") + c.synopsis[i] + "\n";
    h += std::string("\n") + c.summary + "\n\noptions:\n";
    for (const Flag* f : flags_of(c)) {
        std::string label = flag_label(*f);
        // Pads the label to 26 characters; the max keeps resize from cutting a longer one. With
        // the two spaces before and the one after, help texts start after 29 columns, and a longer
        // label shifts only its own text.
        label.resize(std::max<std::size_t>(label.size(), 26), ' ');
        h += wrapped("  " + label + " ", f->help);
    }
    if (!c.examples.empty()) {
        h += "\nexamples:\n";
        for (const auto& e : c.examples) {
            // An example may carry an explanation after " # ". It is printed on its own line below
            // the command, without those three characters; with no " # ", substr returns the whole
            // example.
            const auto hash = e.find(" # ");
            h += "  " + e.substr(0, hash) + "\n";
            if (hash != std::string::npos) h += "      " + e.substr(hash + 3) + "\n";
        }
    }
    return h;
}

}  // namespace airmix

namespace airmix {

// Starts from the preset and applies the --set texts over it in the order typed, so a later one
// wins over an earlier one for the same setting.
air::host::Settings settings_of(const Options& o) {
    air::host::Settings s;
    try {
        s = air::host::find_preset(o.preset).settings;
        for (const auto& a : o.sets) air::host::apply_setting(s, a);
    } catch (const std::invalid_argument& e) {
        // Turns a refused preset or setting into a UsageError, the type parse uses for mistakes on
        // the command line.
        throw UsageError(e.what());
    }
    return s;
}

}  // namespace airmix
