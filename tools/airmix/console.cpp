/*
 * Formats what the commands tell the user while and after they render. A command passes
 * Progress::callback to the renderer, which reports fractions that draw turns into a bar on
 * stderr; finish then erases the bar before a report or warning is printed. The warnings go to
 * stderr as well, which keeps them out of audio sent to standard output.
 */
#include "console.h"

#include <unistd.h>

#include <cmath>

namespace airmix {

using air::host::SampleFormat;

Progress::Progress(std::string label, bool quiet) : label_(std::move(label)), enabled_(!quiet && isatty(2) == 1) {}

// The callback keeps a pointer to this object, so the Progress must outlive the render that uses
// it. When drawing is off the function is empty, and calling an empty std::function throws, so its
// user has to test it first.
std::function<void(double)> Progress::callback() {
    if (!enabled_) return {};
    return [this](double f) { draw(f); };
}

// Clearing drawn_ makes a second call harmless, which the destructor relies on after an explicit
// finish.
void Progress::finish() {
    if (enabled_ && drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
}

void Progress::draw(double f) {
    // f must lie within 0 to 1, or one of the two fill counts turns negative. At 0.25 the bar has
    // 10 marks and 30 dots.
    const int width = 40, filled = static_cast<int>(f * width + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), static_cast<int>(f * 100 + 0.5));
    std::fflush(stderr);
    drawn_ = true;
}

std::string db_text(double linear) {
    char buf[32];
    // The logarithm has no value for silence. Otherwise 1.0 gives +0.0 and 0.5 gives -6.0 dBFS.
    if (linear <= 0) return "-inf dBFS";
    std::snprintf(buf, sizeof buf, "%+.1f dBFS", 20 * std::log10(linear));
    return buf;
}

const char* format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::Pcm24:
            return "24-bit";
        case SampleFormat::Pcm16:
            return "16-bit";
        default:
            return "float";
    }
}

void print_notes(FILE* to, const std::vector<std::string>& notes) {
    for (const auto& n : notes) std::fprintf(to, "  note:      %s\n", n.c_str());
}

void warn_about(const std::string& name, const air::host::RenderReport& rep) {
    if (rep.replaced > 0)
        std::fprintf(stderr, "airmix: warning: %s: %lld infinite or NaN input samples were replaced by silence\n",
                     name.c_str(), static_cast<long long>(rep.replaced));
    // One level warning at most: clipped samples are lost in the file, while a peak above 1.0
    // without clipping is still intact there. The suggested gain is rounded away from zero to a
    // tenth, so it suffices: a peak of 1.2 is +1.58 dB and suggests -1.6.
    if (rep.clipped > 0) {
        std::fprintf(stderr,
                     "airmix: warning: %s: %lld samples beyond full scale were clipped in the %s file (peak %s); "
                     "lower the level with --gain %.1f or use --normalize\n",
                     name.c_str(), static_cast<long long>(rep.clipped), format_name(rep.written),
                     db_text(rep.peak).c_str(), -std::ceil(20 * std::log10(rep.peak) * 10) / 10);
    } else if (rep.peak > 1.0) {
        std::fprintf(stderr,
                     "airmix: warning: %s: the output peaks at %s, above full scale; it clips when played or "
                     "converted (lower it with --gain %.1f or use --normalize)\n",
                     name.c_str(), db_text(rep.peak).c_str(), -std::ceil(20 * std::log10(rep.peak) * 10) / 10);
    }
}

}  // namespace airmix
