// The man page and the shell completions built from the flag table: each
// names every flag of every command, and the completions offer each
// command exactly its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "airhost/settings.h"
#include "cli.h"

namespace airmix {
namespace {

const std::string k_docs = AIRMIX_DOCS_DIR;

// The check is EXPECT because ASSERT cannot be used in a function that returns a value. A file
// that cannot be opened is recorded as a failure and read as an empty string.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// What a command prints on standard output, and its exit code.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    char buf[4096];
    // Reads until the command closes its output, before pclose, so that the command never loses
    // its reader half way.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    // A command ended by a signal gives -1, which no exit code can equal.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Writes dashes as the man page source does: "--out-dir" becomes "\-\-out\-dir".
std::string roff(const std::string& s) {
    std::string r;
    for (char c : s) r += c == '-' ? std::string("\\-") : std::string(1, c);
    return r;
}

// The added space ends the last word, so it needs no extra step after the loop. Repeated
// separators give no empty words, and duplicates collapse in the set.
std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> words;
    std::string w;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n') {
            if (!w.empty()) words.insert(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return words;
}

TEST(ManPage, DescribesEveryFlagAndCommandAndRendersWithoutWarnings) {
    const std::string page = read(k_docs + "/airmix.1");
    for (const auto& f : flags()) {
        // Builds the heading of a flag's entry as it stands in the source. For --quiet with the
        // letter q that is .TP, a new line, then "\fB\-q\fR, \fB\-\-quiet\fR"; without a letter
        // the first part is left out.
        std::string entry = ".TP\n";
        if (f.short_name) entry += "\\fB\\-" + std::string(1, f.short_name) + "\\fR, ";
        entry += "\\fB" + roff(f.name) + "\\fR";
        EXPECT_NE(page.find(entry), std::string::npos) << f.name;
    }
    for (const auto& c : commands()) {
        const auto at = page.find(".SS " + std::string(c.name) + "\n");
        ASSERT_NE(at, std::string::npos) << c.name;
        // The search for the next .SS starts one character on, so that it does not find this
        // heading again. Without a next one the section runs to the end of the page.
        const std::string section = page.substr(at, page.find(".SS", at + 1) - at);
        for (const Flag* f : flags_of(c))
            EXPECT_NE(section.find("\\fB" + roff(f->name) + "\\fR"), std::string::npos) << c.name << " " << f->name;
        // Only the part of an example before " # " is looked for; an example without a remark is
        // searched for whole.
        for (const auto& e : c.examples) EXPECT_NE(page.find(roff(e.substr(0, e.find(" # ")))), std::string::npos) << e;
    }
    for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLES", ".SH ENVIRONMENT"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // -z suppresses the formatted page and -ww turns on groff's warnings, so whatever is captured
    // is a complaint.
    const auto [warnings, code] = run("groff -man -ww -z '" + k_docs + "/airmix.1' 2>&1");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(warnings, "");
}

// The bash completion as bash runs it: COMPREPLY for the words typed.
std::set<std::string> bash_completes(const std::string& line) {
    // `line` is pasted into a bash array and its last word is the one being completed: "airmix ir
    // -s dec" gives four words and COMP_CWORD 3. A trailing '' stands for a word not begun yet.
    const std::string script = "source '" + k_docs + "/airmix.bash'; COMP_WORDS=(" + line +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _airmix; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // A script file saves quoting the text once more for the shell that popen starts; the process
    // id keeps test processes running at the same time apart.
    const std::string file = testing::TempDir() + "/airmix-complete-" + std::to_string(getpid()) + ".sh";
    std::ofstream(file) << script << "\n";
    const auto [out, code] = run("bash '" + file + "' 2>&1");
    std::remove(file.c_str());
    EXPECT_EQ(code, 0) << out;
    return words_of(out);
}

TEST(Completion, BashOffersEachCommandItsOwnFlagsAndValues) {
    std::set<std::string> names;
    for (const auto& c : commands()) names.insert(c.name);
    const auto first = bash_completes("airmix ''");
    // Here further words may be offered beside the commands; the flag sets below must match
    // exactly, so a flag belonging to another command fails.
    for (const auto& n : names) EXPECT_EQ(first.count(n), 1u) << n;
    for (const auto& c : commands()) {
        std::set<std::string> want;
        for (const Flag* f : flags_of(c)) want.insert(f->name);
        EXPECT_EQ(bash_completes("airmix " + std::string(c.name) + " --"), want) << c.name;
    }
    std::set<std::string> presets;
    for (const auto& p : air::host::presets()) presets.insert(p.name);
    EXPECT_EQ(bash_completes("airmix render in.wav -p ''"), presets);
    EXPECT_EQ(bash_completes("airmix ir --preset ''"), presets);
    EXPECT_EQ(bash_completes("airmix render in.wav --format ''"), (std::set<std::string>{"float", "pcm16", "pcm24"}));
    // A setting is completed up to its '=', ready for the value.
    EXPECT_EQ(bash_completes("airmix ir -s dec"), std::set<std::string>{"decay="});
    EXPECT_EQ(bash_completes("airmix render x --library gen3/PENT"), std::set<std::string>{"gen3/PENTIUM4"});
}

TEST(Completion, ZshListsEveryFlagOfEachCommandAndParses) {
    const std::string z = read(k_docs + "/_airmix");
    // zsh's completion system reads the first line of the file to learn which command it serves,
    // so the tag must be at the very start.
    EXPECT_EQ(z.rfind("#compdef airmix\n", 0), 0u);
    for (const auto& c : commands()) {
        const auto at = z.find("\n        " + std::string(c.name) + ")\n");
        ASSERT_NE(at, std::string::npos) << c.name;
        const std::string block = z.substr(at, z.find(";;", at) - at);
        for (const Flag* f : flags_of(c)) {
            const std::string name = f->name;
            // A flag with a letter is listed as "{-q,--quiet}". One without is listed as
            // "'--name[" or, if it may be repeated, "'*--name[".
            const bool listed =
                f->short_name ? block.find("{-" + std::string(1, f->short_name) + "," + name + "}") != std::string::npos
                              : block.find("'" + name + "[") != std::string::npos ||
                                    block.find("'*" + name + "[") != std::string::npos;
            EXPECT_TRUE(listed) << c.name << " " << name;
        }
    }
    // -n makes zsh parse the file without running it.
    const auto [out, code] = run("zsh -n '" + k_docs + "/_airmix' 2>&1");
    EXPECT_EQ(code, 0) << out;
}

}  // namespace
}  // namespace airmix
