// What the commands print beside their work: a progress line, levels in
// dBFS, the notes and the warnings of a render.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "airhost/render.h"

namespace airmix {

// One progress line on stderr, only when stderr is a terminal.
class Progress {
public:
    Progress(std::string label, bool quiet);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // The callback for RenderOptions::progress; empty when nothing is drawn.
    std::function<void(double)> callback();
    void finish();

private:
    void draw(double f);
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
};

std::string db_text(double linear);
const char* format_name(air::host::SampleFormat f);
void print_notes(FILE* to, const std::vector<std::string>& notes);

// The warnings a render can leave; on stderr, even with --quiet. Each is
// one line.
void warn_about(const std::string& name, const air::host::RenderReport& rep);

}  // namespace airmix
