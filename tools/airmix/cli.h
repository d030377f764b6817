// airmix's command line: every flag and every command declared once, in
// one table each, and everything else derived from them: the parser, the
// help, and at build time the man page and the shell completions
// (docs.h).
//
// A flag is one row: its long name, its short letter, the word for its
// value, its help, the commands it applies to, what a shell completes for
// its value, and the setter that checks the value and stores it in
// Options. Every mistake found on the command line is a UsageError,
// which airmix reports with exit code 2.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "airhost/render.h"
#include "airhost/settings.h"

namespace airmix {

inline constexpr int k_exit_failure = 1;
inline constexpr int k_exit_usage = 2;
// The reader of standard output closed it before the render ended (as
// `airmix render in.wav - | head -c 100` does): nothing more is said.
inline constexpr int k_exit_output_closed = 3;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asked for, filled by the flags' setters.
struct Options {
    std::vector<std::string> positional;
    std::string preset = air::host::default_preset().name;
    std::vector<std::string> sets;
    std::string library = "auto";
    int block = 4096;
    air::host::SampleFormat format = air::host::SampleFormat::Auto;
    std::string type;  // empty: the default stream type
    double rate = 48000;
    double gain_db = 0;
    bool normalize = false;
    std::string out_dir;
    int jobs = 0;  // 0: one per logical processor
    std::string plot, wav;
    bool table = false;
    bool quiet = false;
    bool help = false;
};

// What a shell offers for a flag's value.
enum class Completion { None, File, Folder, Preset, Setting, Library, Format, StreamType };

struct Flag {
    const char* name;      // "--preset"
    char short_name;       // 'p', or 0 for none
    const char* argument;  // the word for its value in the help, nullptr for a switch
    const char* help;
    std::vector<std::string> commands;  // the commands it applies to; empty: every command
    Completion completion;
    void (*set)(Options&, const std::string& value);
};

struct Command {
    const char* name;
    std::vector<std::string> synopsis;  // one line per form, without "airmix "
    const char* summary;
    std::vector<std::string> examples;  // command lines, each with a line saying what it does after " # "
    int (*run)(const Options&);
};

const std::vector<Flag>& flags();
const std::vector<Command>& commands();

// The flags of one command, in the table's order; --help last.
std::vector<const Flag*> flags_of(const Command& c);
const Command* find_command(const std::string& name);

// The words after the command's name. Throws UsageError.
Options parse(const std::vector<std::string>& words, const Command& command);

std::string usage();
std::string command_help(const Command& c);
// The names a mistyped command is compared with.
std::vector<std::string> command_names();
// The values --format and --type take, which the completions offer too.
const std::vector<std::string>& sample_formats();
const std::vector<std::string>& stream_types();
// "-p, --preset P" as the help and the man page show it.
std::string flag_label(const Flag& f);

}  // namespace airmix

namespace airmix {

// The preset with the --set changes applied. Throws UsageError.
air::host::Settings settings_of(const Options& o);

}  // namespace airmix
