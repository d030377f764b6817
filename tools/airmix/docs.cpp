/*
 * Turns the flag and command tables of cli.h into three texts: a man page in groff markup, a bash
 * completion script and a zsh one. Each is built up in one string and returned, with no state kept
 * between calls, so they can be made in any order. Flags and commands come from the tables, and
 * values_for supplies the value lists both shells offer, so a new row reaches all three outputs.
 * Table text passes through roff for the man page and through zsh_description for zsh, because
 * each format gives certain characters a meaning.
 */
#include "docs.h"

#include <algorithm>

#include "airhost/library_table.h"
#include "airhost/settings.h"
#include "cli.h"

namespace airmix {
namespace {

using air::host::presets;
using air::host::setting_table;

// Text for groff: backslashes and dashes escaped, a line never starting
// with a control character.
std::string roff(const std::string& text) {
    // ".x -1" comes out as "\&.x \-1". The text counts as starting a line even when the caller
    // puts it mid-line; \& has no width, so it does no harm there.
    std::string r;
    bool line_start = true;
    for (char c : text) {
        // Only the guard is added here; the character itself still goes through the branches
        // below.
        if (line_start && (c == '.' || c == '\'')) r += "\\&";
        if (c == '\\')
            r += "\\e";
        else if (c == '-')
            r += "\\-";
        else
            r += c;
        line_start = c == '\n';
    }
    return r;
}

// The terminal help wraps by hand; groff fills lines itself.
std::string unwrapped(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The separator depends on the result so far being non-empty, so it stands between names and not
// before the first: a and b with ", " give "a, b".
std::string words(const std::vector<std::string>& names, const char* between = " ") {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : between) + n;
    return s;
}

// The words offered for a flag whose values form a list. None, File and Folder give an empty list;
// both shell writers handle those before calling this.
std::vector<std::string> values_for(Completion c) {
    std::vector<std::string> v;
    switch (c) {
        case Completion::Preset:
            for (const auto& p : presets()) v.push_back(p.name);
            break;
        case Completion::Setting:
            // The trailing = leaves the user to type the value straight after the name.
            for (const auto& s : setting_table()) v.push_back(std::string(s.name) + "=");
            break;
        case Completion::Library:
            v.push_back("auto");
            // Each row becomes a name such as gen2/X, for generation 2 and processor class X.
            for (const auto& row : air::host::library_table())
                v.push_back("gen" + std::to_string(row.generation) + "/" + row.processor_class);
            break;
        case Completion::Format:
            v = sample_formats();
            break;
        case Completion::StreamType:
            v = stream_types();
            break;
        default:
            break;
    }
    return v;
}

// With "|" between, the result is a pattern for a shell case: -p|--preset.
std::string flag_names(const Flag& f, const char* between) {
    return f.short_name ? std::string("-") + f.short_name + between + f.name : std::string(f.name);
}

// An empty list in the table means every command; here it is spelled out so that the man page can
// name them.
std::vector<std::string> commands_of(const Flag& f) {
    if (!f.commands.empty()) return f.commands;
    std::vector<std::string> all;
    for (const auto& c : commands()) all.push_back(c.name);
    return all;
}

}  // namespace

std::string man_page(const std::string& version) {
    std::string m = ".TH AIRMIX 1 \"\" \"airmix " + roff(version) + "\" \"User Commands\"\n";
    m += ".SH NAME\nairmix \\- renders audio through the GuitarAirMixer stereo ambience\n";
    m += ".SH SYNOPSIS\n.nf\n";
    // Stands between .nf and .fi, which stop groff from filling, so each form keeps its own line.
    for (const auto& c : commands())
        for (const auto& line : c.synopsis) m += "\\fBairmix\\fR " + roff(line) + "\n";
    m += "\\fBairmix help\\fR [\\fICOMMAND\\fR]\n\\fBairmix \\-\\-version\\fR\n.fi\n";
    m += ".SH DESCRIPTION\n"
         "airmix renders audio files through one of the GuitarAirMixer libraries (the one this processor calls "
         "for, unless \\fB\\-\\-library\\fR says otherwise), measures the impulse responses of its presets and of "
         "files, and lists its presets and libraries. A file name \\fB\\-\\fR reads standard input or writes "
         "standard output; after \\fB\\-\\-\\fR every word is a file name.\n";
    m += ".SH COMMANDS\n";
    for (const auto& c : commands()) {
        m += ".SS " + std::string(c.name) + "\n.nf\n";
        for (const auto& line : c.synopsis) m += "\\fBairmix\\fR " + roff(line) + "\n";
        // Unwrapped first, so line breaks made for the terminal become spaces and groff fills the
        // paragraph itself.
        m += ".fi\n.PP\n" + roff(unwrapped(c.summary)) + "\n";
        std::vector<std::string> names;
        for (const Flag* f : flags_of(c)) names.push_back("\\fB" + roff(f->name) + "\\fR");
        m += ".PP\nOptions: " + words(names, ", ") + ".\n";
    }
    m += ".SH OPTIONS\n";
    for (const auto& f : flags()) {
        m += ".TP\n";
        if (f.short_name) m += "\\fB\\-" + std::string(1, f.short_name) + "\\fR, ";
        m += "\\fB" + roff(f.name) + "\\fR";
        if (f.argument) m += " \\fI" + roff(f.argument) + "\\fR";
        // The help opens a new groff line, where roff's guard against a leading dot matters. The
        // full stop is added here, so help texts in the table should not end with one.
        m += "\n" + roff(f.help) + ". (" + roff(words(commands_of(f), ", ")) + ")\n";
    }
    m += ".SH EXIT STATUS\n"
         ".TP\n0\nsuccess\n"
         ".TP\n1\na render, file or library failed (for several files: one or more of them)\n"
         ".TP\n2\na mistake on the command line: nothing was read or written\n"
         ".TP\n3\nthe reader of standard output closed it before the end; nothing more is said\n";
    m += ".SH ENVIRONMENT\n.TP\n.B AIRMIX_LIBRARY_DIR\nthe folder that holds gen1/, gen2/ and gen3/, as "
         "\\fB\\-\\-library\\-dir\\fR\n";
    m += ".SH EXAMPLES\n";
    for (const auto& c : commands())
        for (const auto& e : c.examples) {
            // Splits "command # what it does" at the first separator; + 3 skips its three
            // characters. Without one, find gives npos, substr takes the whole text and no
            // description follows.
            const auto hash = e.find(" # ");
            m += ".TP\n.B " + roff(e.substr(0, hash)) + "\n";
            if (hash != std::string::npos) m += roff(e.substr(hash + 3)) + "\n";
        }
    m += ".SH SEE ALSO\n\\fBsox\\fR(1), \\fBlv2ls\\fR(1)\n";
    return m;
}

// The script decides in order: the first word completes to a command, a word after a flag that
// takes a value completes to that value, and other words depend on the command in COMP_WORDS[1].
std::string bash_completion() {
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    std::string b = "# bash completion for airmix, written from its flag table\n";
    b += "_airmix()\n{\n";
    b += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    b += "    if [[ $COMP_CWORD -eq 1 ]]; then\n";
    b += "        COMPREPLY=($(compgen -W '" + words(names) + " help --help --version' -- \"$cur\"))\n";
    b += "        return\n    fi\n";
    b += "    case $prev in\n";
    for (const auto& f : flags()) {
        // A switch takes no value, so the word after it must fall through to the ordinary
        // completion.
        if (!f.argument) continue;
        b += "        " + flag_names(f, "|") + ")\n";
        switch (f.completion) {
            case Completion::File:
                b += "            COMPREPLY=($(compgen -f -- \"$cur\"))\n";
                break;
            case Completion::Folder:
                b += "            COMPREPLY=($(compgen -d -- \"$cur\"))\n";
                break;
            case Completion::None:
                // An empty reply, so that file names are not offered for a value such as a number.
                b += "            COMPREPLY=()\n";
                break;
            default:
                b += "            COMPREPLY=($(compgen -W '" + words(values_for(f.completion)) + "' -- \"$cur\"))\n";
                // Stops bash from adding a space after name=, where the value has yet to be typed.
                if (f.completion == Completion::Setting) b += "            compopt -o nospace 2>/dev/null\n";
                break;
        }
        b += "            return ;;\n";
    }
    b += "    esac\n";
    b += "    local options\n    case ${COMP_WORDS[1]} in\n";
    for (const auto& c : commands()) {
        std::vector<std::string> opts;
        for (const Flag* f : flags_of(c)) {
            if (f->short_name) opts.push_back(std::string("-") + f->short_name);
            opts.push_back(f->name);
        }
        b += "        " + std::string(c.name) + ") options='" + words(opts) + "' ;;\n";
    }
    // The word after help is completed with command names; the return skips the options and file
    // names below.
    b += "        help) COMPREPLY=($(compgen -W '" + words(names) + "' -- \"$cur\")); return ;;\n";
    b += "        *) return ;;\n    esac\n";
    b += "    if [[ $cur == -* ]]; then\n";
    b += "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
    b += "    else\n        COMPREPLY=($(compgen -f -- \"$cur\"))\n    fi\n";
    b += "}\ncomplete -o filenames -F _airmix airmix\n";
    return b;
}

namespace {

// A help text as a zsh description: without its parenthesised asides,
// up to its first semicolon, and the characters _arguments gives a
// meaning escaped.
std::string zsh_description(const std::string& help) {
    // "gain (dB); after the mix" becomes "gain": the space before the aside is dropped with it,
    // and the semicolon ends the text. A semicolon inside parentheses does not end it, and an
    // unmatched closing one is kept.
    std::string plain;
    int depth = 0;
    for (std::size_t i = 0; i < help.size(); ++i) {
        const char c = help[i];
        if (c == '(') {
            if (!plain.empty() && plain.back() == ' ') plain.pop_back();
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            if (c == ';') break;
            plain += c;
        }
    }
    std::string out;
    for (char c : plain) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        // The description lands inside single quotes in the script, so an apostrophe closes the
        // quotes, adds an escaped one and opens them again.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string zsh_action(const Flag& f) {
    switch (f.completion) {
        case Completion::File:
            return "_files";
        case Completion::Folder:
            return "_files -/";
        case Completion::None:
            // A single space tells _arguments that a value is needed but has no matches to offer.
            return " ";
        default:
            return "(" + words(values_for(f.completion)) + ")";
    }
}

}  // namespace

std::string zsh_completion() {
    std::string z = "#compdef airmix\n# zsh completion for airmix, written from its flag table\n\n";
    z += "_airmix() {\n    local -a commands\n    commands=(\n";
    for (const auto& c : commands()) {
        std::string summary = unwrapped(c.summary);
        // Keeps the first sentence. If there is no ". ", find gives npos and min falls back to the
        // full length.
        summary = summary.substr(0, std::min(summary.find(". "), summary.size()));
        z += "        '" + std::string(c.name) + ":" + zsh_description(summary) + "'\n";
    }
    z += "        'help:what a command does and its options'\n    )\n";
    z += "    if (( CURRENT == 2 )); then\n        _describe 'command' commands\n";
    z += "        _arguments '--version[the version]' '--help[the commands]'\n        return\n    fi\n";
    // Dropping the first word and lowering CURRENT together makes _arguments see the command as
    // the program, so positions count from it; changing one without the other would put them out
    // of step.
    z += "    local command=$words[2]\n    shift words\n    (( CURRENT-- ))\n    case $command in\n";
    for (const auto& c : commands()) {
        z += "        " + std::string(c.name) + ")\n            _arguments -s -S \\\n";
        for (const Flag* f : flags_of(c)) {
            // The one flag that may be given again, marked with * so that zsh keeps offering it.
            const bool repeats = std::string(f->name) == "--set";
            const std::string described =
                "[" + zsh_description(f->help) + "]" +
                (f->argument ? ":" + zsh_description(f->argument) + ":" + zsh_action(*f) : "");
            if (f->short_name) {
                // The parentheses list both spellings, so using either one removes both from the
                // offers.
                const std::string exclusive =
                    repeats ? "*" : "(-" + std::string(1, f->short_name) + " " + f->name + ")";
                // The braces stand outside the quotes, so zsh expands '(-p
                // --preset)'{-p,--preset}'[...]' into one specification for each spelling.
                z += "                '" + exclusive + "'{-" + std::string(1, f->short_name) + "," + f->name + "}'" +
                     described + "' \\\n";
            } else {
                z += "                '" + std::string(repeats ? "*" : "") + f->name + described + "' \\\n";
            }
        }
        // Ends the backslash-continued _arguments call, so it has to come after the flags;
        // remaining words complete as files.
        z += "                '*:file:_files' ;;\n";
    }
    std::vector<std::string> names;
    for (const auto& c : commands()) names.push_back(c.name);
    z += "        help)\n            _arguments '1:command:(" + words(names) + ")' ;;\n";
    z += "    esac\n}\n\n_airmix \"$@\"\n";
    return z;
}

}  // namespace airmix
