/*
 * Turns the measures of an impulse response into text in two shapes: labelled lines on standard
 * output, with the asked settings beside them when there are any, and a Markdown table returned as
 * a string. Both shapes share the same small helpers, which pass a figure without a value along
 * untouched, so its reason survives the arithmetic. The printed lines then spell that reason out,
 * while the table shortens it to n/m. The code takes no measurements itself and keeps no state
 * between calls.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace airmix {

using air::host::Figure;
using air::host::k_octave_centres_hz;
using air::host::ResponseMeasures;

namespace {

// `fmt` must hold exactly one conversion, for a double. The buffer has room for 63 characters,
// literal text in `fmt` included; anything longer is cut off by snprintf, not written past the
// end.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// For amplitudes, hence the factor 20: 0.5 gives "-6.0". Zero goes out as the text "-inf" and does
// not reach the logarithm.
std::string db_number(double linear) { return linear > 0 ? format("%.1f", 20 * std::log10(linear)) : "-inf"; }

// Whole numbers only: 250 gives "250 Hz", 8000 gives "8 kHz".
std::string band_name(double hz) { return hz < 1000 ? format("%.0f Hz", hz) : format("%.0f kHz", hz / 1000); }

// T30 at 8 kHz over T30 at 250 Hz: below 1 when the highs die first.
Figure high_over_low(const ResponseMeasures& m) {
    // Relies on the bands being in rising order, with 250 Hz first and 8 kHz last, as the printed
    // labels say.
    const Figure& low = m.band_t30.front();
    const Figure& high = m.band_t30.back();
    // A missing figure is returned as it stands, so its reason is what gets printed. When both
    // bands are missing, the low band's reason wins.
    if (!low.measured()) return low;
    if (!high.measured()) return high;
    return Figure::of(high.value / low.value);
}

// For a change of unit, such as seconds to milliseconds. A missing figure keeps its reason and is
// not multiplied.
Figure scaled(const Figure& f, double by) { return f.measured() ? Figure::of(f.value * by) : f; }

// Without the asked column the text in `asked` is ignored, and the measured text moves left into
// its place.
void line(const char* label, const std::string& asked, const std::string& measured, bool with_asked) {
    if (with_asked)
        std::printf("  %-14s %-12s %s\n", label, asked.c_str(), measured.c_str());
    else
        std::printf("  %-14s %s\n", label, measured.c_str());
}

}  // namespace

// `fmt` carries the unit too, so a missing figure is not followed by a stray "s" or "dB".
std::string figure_text(const Figure& f, const char* fmt) {
    return f.measured() ? format(fmt, f.value) : std::string("not measurable (") + f.missing + ")";
}

void print_measures(const ResponseMeasures& m, const air::host::Settings* asked) {
    const bool with = asked != nullptr;
    // Written as a negation so that a NaN peak also ends here. Returning early keeps the ratios
    // and logarithms below away from a response with nothing in it.
    if (!(m.peak > 0)) {
        std::printf("  measures:      none: the response is silent (%.2f s of it)\n", m.length_s);
        return;
    }
    if (with) line("setting", "asked", "measured", true);

    std::string decay = "T30 " + figure_text(m.t30, "%.2f s");
    // The deviation from the asked decay: 2.2 s measured for 2.0 s asked gives "(+10 %)". `with`
    // is tested first because `asked` may be null, and a decay of 0 would divide by zero.
    if (with && m.t30.measured() && asked->decay_s > 0)
        decay += format(" (%+.0f %%)", 100 * (m.t30.value / asked->decay_s - 1));
    decay += ", T20 " + figure_text(m.t20, "%.2f s") + format(", below -60 dB after %.2f s", m.below_60_s);
    // Here and in the rows below, `asked` is read only behind `with`; a plain file has no settings
    // to show.
    line("decay", with ? format("%.2f s", asked->decay_s) : "", decay, with);
    line("damping", with ? format("%.0f Hz", asked->damping_hz) : "",
         "T30 at 8 kHz / at 250 Hz " + figure_text(high_over_low(m), "%.2f"), with);
    line("width", with ? format("%.0f %%", asked->width_pct) : "",
         "L/R correlation " + figure_text(m.correlation, "%+.3f"), with);
    line("pre-delay", with ? format("%.1f ms", asked->pre_delay_ms) : "",
         "first arrival " + figure_text(scaled(m.first_arrival, 1000), "%.1f ms"), with);
    line("diffusion", with ? format("%.0f %%", asked->diffusion_pct) : "",
         "echo density " + figure_text(m.density_early, "%.2f") + " at 100-140 ms, " +
             figure_text(m.density_min, "%.2f") + " at its lowest after (100 ms means; Gaussian = 1)",
         with);

    std::string bands;
    // The two arrays are walked by one index, so the centre frequencies must have the order of the
    // band figures and be at least as many.
    for (std::size_t i = 0; i < m.band_t30.size(); ++i)
        bands += (i ? ", " : "") + band_name(k_octave_centres_hz[i]) + " " + figure_text(m.band_t30[i], "%.2f s");
    std::printf("  octave T30:    %s\n", bands.c_str());
    std::printf("  tail crest:    %s (peak/RMS of 20 ms windows over 100-300 ms; Gaussian about 3.3)\n",
                figure_text(m.crest, "%.1f").c_str());
    std::string periodicity = figure_text(m.periodicity.peak, "%+.2f");
    // A lag belongs to a measured peak; without one it would be a number about nothing. The same
    // holds for the frequencies added to late lines and ringing below.
    if (m.periodicity.peak.measured()) periodicity += format(" at %.1f ms lag", 1000 * m.periodicity.lag_s);
    std::printf(
        "  periodicity:   %s (strongest correlation of the envelope-flattened tail with itself, lags 5 ms-1 s, "
        "over their overlap)\n",
        periodicity.c_str());
    std::printf(
        "  colouration:   %s (fine spectral roughness of the tail's 85 ms segments, 200 Hz-5 kHz; noise "
        "under 1)\n",
        figure_text(m.colouration_db, "%.1f dB").c_str());
    std::string late = figure_text(m.late_line.db, "%.1f dB");
    if (m.late_line.db.measured()) late += format(" at %.0f Hz", m.late_line.hz);
    std::printf(
        "  late lines:    %s (highest bin over its 1/3 octave in the late tail's 85 ms frames, 200 Hz-8 "
        "kHz)\n",
        late.c_str());
    std::string ringing = figure_text(m.ringing.ratio, "%.2f");
    if (m.ringing.ratio.measured()) ringing += format(" at %.0f Hz", m.ringing.hz);
    std::printf(
        "  ringing:       %s (slowest narrow band's decay over its 1/6-octave neighbours'; noise a little over 1)\n",
        ringing.c_str());
    std::string spread = figure_text(m.spread.ratio, "%.2f");
    // Built from two calls because `format` takes one value at a time: " (0.50" and then " to 1.20
    // s)".
    if (m.spread.ratio.measured())
        spread += format(" (%.2f", m.spread.shortest_s) + format(" to %.2f s)", m.spread.longest_s);
    std::printf("  decay spread:  %s (longest over shortest third-octave decay, 125 Hz-8 kHz)\n", spread.c_str());
    std::printf("  tilt:          %s (4-8 kHz against 200 Hz-1 kHz)\n", figure_text(m.tilt_db, "%+.1f dB").c_str());
    // The joined strings are temporaries that live until the end of this statement, which is long
    // enough for printf to read them.
    std::printf("  level:         peak %s, DC gain %s, %.2f s of response\n", (db_number(m.peak) + " dBFS").c_str(),
                (db_number(m.dc) + " dB").c_str(), m.length_s);
}

std::string measures_table(const std::vector<Column>& columns) {
    // The table's counterpart of `figure_text`: a cell has no room for the reason, so the line
    // under the table explains n/m once.
    const auto cell = [](const Figure& f, const char* fmt) { return f.measured() ? format(fmt, f.value) : "n/m"; };
    struct Row {
        const char* name;
        std::function<std::string(const ResponseMeasures&)> text;
        bool of_any_file = false;  // a level, not a measure of a response
    };
    // The rows appear in this order. The lambdas hold `cell` by reference, which is valid because
    // the rows do not outlive this function.
    const Row rows[] = {
        {"first arrival (ms)", [&](const auto& m) { return cell(scaled(m.first_arrival, 1000), "%.1f"); }},
        {"echo density, 100-140 ms (Gaussian = 1)", [&](const auto& m) { return cell(m.density_early, "%.2f"); }},
        {"lowest 100 ms echo density after 100 ms", [&](const auto& m) { return cell(m.density_min, "%.2f"); }},
        {"tail crest factor, 20 ms windows, 100-300 ms", [&](const auto& m) { return cell(m.crest, "%.1f"); }},
        {"T30 (s)", [&](const auto& m) { return cell(m.t30, "%.2f"); }},
        {"octave T30, 250 Hz -> 8 kHz (s)",
         [&](const auto& m) { return cell(m.band_t30.front(), "%.2f") + " -> " + cell(m.band_t30.back(), "%.2f"); }},
        {"T30 8 kHz / 250 Hz", [&](const auto& m) { return cell(high_over_low(m), "%.2f"); }},
        {"periodicity: tail correlation peak, lags 5 ms-1 s (lag)",
         [&](const auto& m) {
             // The explicit std::string keeps both returns of the lambda the same type, which its
             // deduced return type requires.
             if (!m.periodicity.peak.measured()) return std::string("n/m");
             return format("%+.2f", m.periodicity.peak.value) + format(" (%.1f ms)", 1000 * m.periodicity.lag_s);
         }},
        {"fine colouration of the tail (dB)", [&](const auto& m) { return cell(m.colouration_db, "%.1f"); }},
        {"late-line excess (dB, Hz)",
         [&](const auto& m) {
             if (!m.late_line.db.measured()) return std::string("n/m");
             return format("%.1f", m.late_line.db.value) + format(" (%.0f)", m.late_line.hz);
         }},
        {"ringing: slowest narrow band over its 1/6-octave neighbours (Hz)",
         [&](const auto& m) {
             if (!m.ringing.ratio.measured()) return std::string("n/m");
             return format("%.2f", m.ringing.ratio.value) + format(" (%.0f)", m.ringing.hz);
         }},
        {"third-octave decay spread, longest / shortest", [&](const auto& m) { return cell(m.spread.ratio, "%.2f"); }},
        {"L/R correlation", [&](const auto& m) { return cell(m.correlation, "%+.2f"); }},
        {"peak (dBFS)", [](const auto& m) { return db_number(m.peak); }, true},
        {"DC gain (dB)", [](const auto& m) { return db_number(m.dc); }},
    };
    std::string t = "| measure |";
    for (const auto& c : columns) t += " " + c.name + " |";
    // Markdown needs one separator cell for the measure names and one for each response.
    t += "\n|---|";
    for (std::size_t i = 0; i < columns.size(); ++i) t += "---|";
    t += "\n";
    for (const auto& r : rows) {
        t += std::string("| ") + r.name + " |";
        // For a file that is not a response, `text` is not even called unless the row is marked
        // `of_any_file`, so its T30 reads "n/a" while its peak is still a number.
        for (const auto& c : columns) t += " " + (c.response || r.of_any_file ? r.text(c.measures) : "n/a") + " |";
        t += "\n";
    }
    // The empty line ends the Markdown table before the legend starts.
    t += "\nn/m: not measurable on this response (silent, too short, or the range never reached).\n";
    // The n/a legend is added only when some column can contain it.
    if (std::any_of(columns.begin(), columns.end(), [](const Column& c) { return !c.response; }))
        t += "n/a: not measured: the file does not look like an impulse response.\n";
    return t;
}

}  // namespace airmix
