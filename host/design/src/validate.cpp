#include "airhost/validate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernel/coefficient_fields.h"
#include "kernel/tap_fields.h"
#include "numeric/pi.h"
#include "numeric/x87_environment.h"

namespace air::host {
namespace {

constexpr std::int32_t k_ring_floats = MIXER_MAIN_RING_FLOATS;
constexpr double k_infinite = std::numeric_limits<double>::infinity();

std::int32_t reduced(std::int64_t x) noexcept {
    return static_cast<std::int32_t>(((x % k_ring_floats) + k_ring_floats) % k_ring_floats);
}

// The stations that write, with their place in the frame's order.
struct Writer {
    Source source;
    std::int32_t at;
    int order;
};

std::array<Writer, 5> writers(const Stations& s) noexcept {
    return {{{Source::send, 0, 0},
             {Source::inline1, s.p, 1},
             {Source::inline2, s.r, 2},
             {Source::coupled_allpass, s.u, 3},
             {Source::output_allpass, s.h, 6}}};
}

// The writer whose signal a reader of `at`, running at `order` in the
// frame, sees, and how many floats it has travelled since.
Writer nearest_writer(const Stations& s, std::int32_t at, int order, std::int32_t& distance) noexcept {
    Writer best{};
    std::int64_t best_distance = 2 * std::int64_t{k_ring_floats};
    for (const Writer& w : writers(s)) {
        std::int64_t d = reduced(std::int64_t{at} - w.at);
        if (d == 0 && w.order >= order) d = k_ring_floats;  // wrote after the reader: a lap ago
        // At equal distance the writer later in the frame wrote last.
        if (d < best_distance || (d == best_distance && w.order > best.order)) {
            best = w;
            best_distance = d;
        }
    }
    distance = static_cast<std::int32_t>(best_distance);
    return best;
}

double inline1_peak(const MixerCoefficients& c) noexcept {
    return first_order_peak_gain(c.inline1_b0, c.inline1_b1, c.inline1_a1);
}
double inline2_peak(const MixerCoefficients& c) noexcept {
    return first_order_peak_gain(c.inline2_b0, c.inline2_b1, c.inline2_a1);
}

}  // namespace

Stations stations(const MixerCoefficients& c) noexcept {
    Stations s;
    const std::int64_t p = c.inline1_offset;
    const std::int64_t r = p + c.inline2_offset;
    const std::int64_t u = r + 4;
    std::int64_t t = u;
    for (int k = 0; k < 20; ++k) {
        t += c.*k_tap_offsets[k];
        s.taps[k] = reduced(t);
    }
    const std::int64_t q = t + c.cross_tap_offset;
    const std::int64_t v = q + c.out_ap_read_offset;
    const std::int64_t h = v + c.out_ap_write_offset;
    s.p = reduced(p);
    s.r = reduced(r);
    s.u = reduced(u);
    s.q = reduced(q);
    s.v = reduced(v);
    s.h = reduced(h);
    return s;
}

std::int32_t output_allpass_delay(const Stations& s) noexcept { return reduced(std::int64_t{s.v} - s.h) / 2; }

double first_order_peak_gain(double b0, double b1, double a1) noexcept {
    if (!(std::fabs(a1) < 1)) return k_infinite;
    // |H|^2 is a ratio of two functions linear in cos(w), so its extremes
    // lie at 0 Hz and at the Nyquist frequency.
    return std::fmax(std::fabs(b0 + b1) / (1 + a1), std::fabs(b0 - b1) / (1 - a1));
}

double coupled_allpass_peak_gain(double f, double k, double c) noexcept {
    const double rho = std::sqrt(1 + c * c);
    if (!(std::fabs(k) * rho < 1)) return k_infinite;
    // The cross term is rho times a rotation, so both eigen-modes see the
    // delayed value scaled by rho at every phase; the gain's extremes lie
    // where that value is in or out of phase with the input.
    return std::fmax(std::fabs(f + rho) / std::fabs(1 + k * rho), std::fabs(f - rho) / std::fabs(1 - k * rho));
}

Origin origin_of(const MixerCoefficients& c, const Stations& s, std::int32_t position, Reader reader) noexcept {
    Origin o;
    std::int32_t at = position;
    int order = static_cast<int>(reader);
    // Each step goes to a stage earlier in the frame or lower on the ring,
    // so four steps reach the send or the output allpass.
    for (int step = 0; step < 8; ++step) {
        std::int32_t distance = 0;
        const Writer w = nearest_writer(s, at, order, distance);
        o.frames += distance / 2;
        switch (w.source) {
            case Source::send:
            case Source::output_allpass:
                o.origin = w.source;
                return o;
            case Source::inline1:
                o.peak_gain *= inline1_peak(c);
                ++o.passes[0];
                at = s.p;
                order = 1;
                break;
            case Source::coupled_allpass:
                o.peak_gain *=
                    coupled_allpass_peak_gain(c.coupled_ap_forward, c.coupled_ap_feedback, c.coupled_ap_cross_gain);
                ++o.passes[2];
                [[fallthrough]];  // the allpass takes filter 2's output of the same frame
            case Source::inline2:
                o.peak_gain *= inline2_peak(c);
                ++o.passes[1];
                at = s.r;
                order = 2;
                break;
        }
    }
    o.origin = Source::send;
    return o;
}

namespace {

// A reader of what the output allpass wrote, with the complex gain by which
// it feeds the output allpass's write pair.
struct LoopReader {
    std::int32_t position;
    std::complex<double> gain;
    Origin origin;
    int kind;  // 0 the output allpass's read, 1 a tap, 2 the cross-fed tap
};

struct LoopReaders {
    std::array<LoopReader, 22> list{};
    int count = 0;
    std::uint32_t tap_mask = 0;  // bit k-1 set for each tap k in the loop
};

// Every reader of what the output allpass wrote maps the pair it reads
// onto the pair the output allpass writes by a 2x2 matrix of the form
// (p, -q; q, p): a gain times a rotation, written here as the complex
// number p + iq, whose magnitude is the matrix's norm. The output allpass
// writes ie - k*oe with oe = C*d + f*ie: its own read at v comes back as
// -k (1 - i c), what the taps and the cross-fed tap feed in as (1 - k f)
// times their own matrix.
LoopReaders loop_readers(const MixerCoefficients& c, const Stations& s) noexcept {
    LoopReaders r;
    const double k = c.out_ap_feedback, f = c.out_ap_forward;
    const Origin back = origin_of(c, s, s.v, Reader::output_allpass);
    if (back.origin == Source::output_allpass)
        r.list[r.count++] = {s.v, -k * std::complex<double>(1.0, -double(c.out_ap_cross_gain)), back, 0};
    const double into_write = 1 - k * f;
    const double w = c.wet_sum_gain;
    for (int i = 0; i < 20; ++i) {
        const double g = c.*k_tap_gains[i];
        if (g == 0) continue;
        const Origin o = origin_of(c, s, s.taps[i], Reader::tap);
        if (o.origin != Source::output_allpass) continue;
        // Taps 1-5 and 16-20: (1, -1; 1, 1) w g; taps 6-15: (1, 1; -1, 1) w g.
        const bool exchanged = i >= 5 && i < 15;
        r.list[r.count++] = {s.taps[i], into_write * w * g * std::complex<double>(1.0, exchanged ? -1.0 : 1.0), o, 1};
        r.tap_mask |= 1u << i;
    }
    const Origin cross = origin_of(c, s, s.q, Reader::cross_tap);
    if (cross.origin == Source::output_allpass && c.cross_tap_gain != 0)
        r.list[r.count++] = {s.q, into_write * std::complex<double>(0.0, double(c.cross_tap_gain)), cross, 2};
    return r;
}

}  // namespace

RingLoop ring_loop(const MixerCoefficients& c) noexcept {
    RingLoop loop;
    const LoopReaders r = loop_readers(c, stations(c));
    loop.tap_mask = r.tap_mask;
    // Readers at one position see the same signal through the same stages,
    // so their complex gains add before the magnitude is taken; readers at
    // different positions are added by magnitude, which bounds their sum at
    // every frequency. Each group's magnitude is counted with the first of
    // its kinds in the order feedback, taps, cross-fed tap.
    std::array<bool, 22> done{};
    for (int i = 0; i < r.count; ++i) {
        if (done[i]) continue;
        std::complex<double> sum = 0;
        int kind = 2;
        for (int j = i; j < r.count; ++j)
            if (!done[j] && r.list[j].position == r.list[i].position) {
                sum += r.list[j].gain;
                kind = std::min(kind, r.list[j].kind);
                done[j] = true;
            }
        const double magnitude = std::abs(sum) * r.list[i].origin.peak_gain;
        (kind == 0 ? loop.feedback : kind == 1 ? loop.taps : loop.cross_tap) += magnitude;
    }
    return loop;
}

namespace {

using Complex = std::complex<double>;

// Products and quotients written out: std::complex's own operators check
// every result for infinities, which the grid's finite values never need.
Complex times(Complex a, Complex b) noexcept {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
Complex over(Complex a, Complex b) noexcept {
    const double n = b.real() * b.real() + b.imag() * b.imag();
    return {(a.real() * b.real() + a.imag() * b.imag()) / n, (a.imag() * b.real() - a.real() * b.imag()) / n};
}

// The steepest change over frequency of y = b0 x + b1 x[n-1] - a1 y[n-1]:
// with z = e^(-iw), dH/dz = (b1 - a1 b0) / (1 + a1 z)^2 and |dz/dw| = 1.
double first_order_slope(double b0, double b1, double a1) noexcept {
    const double gap = 1 - std::fabs(a1);
    if (!(gap > 0)) return k_infinite;
    return std::fabs(b1 - a1 * b0) / (gap * gap);
}

// The coupled allpass's delay in frames: it reads its pair at s and writes
// at s + coupled_ap_write_offset (both even, wrapped to the secondary
// ring) after reading, so what it writes comes back when s has moved down
// to it, a whole ring later for an offset of 0.
int coupled_allpass_delay(const MixerCoefficients& c) noexcept {
    const std::uint32_t offset = static_cast<std::uint32_t>(c.coupled_ap_write_offset) & ~1u;
    const int floats = static_cast<int>((0u - offset) % MIXER_SECONDARY_RING_FLOATS);
    return floats == 0 ? MIXER_SECONDARY_RING_FLOATS / 2 : floats / 2;
}

// The three stages a loop reader can pass, as transfers of w: in-line
// filters 1 and 2 and the coupled allpass
//   H(w) = (f + r e^(-iwD)) / (1 + k r e^(-iwD)),  r = 1 - i c,
// with the largest magnitude and the steepest change of each.
struct LoopStages {
    double b0[2], b1[2], a1[2];
    double f, k;
    Complex rotation;
    int delay;
    std::array<double, 3> peak, slope;

    explicit LoopStages(const MixerCoefficients& c) noexcept
        : b0{c.inline1_b0, c.inline2_b0},
          b1{c.inline1_b1, c.inline2_b1},
          a1{c.inline1_a1, c.inline2_a1},
          f(c.coupled_ap_forward),
          k(c.coupled_ap_feedback),
          rotation(1.0, -double(c.coupled_ap_cross_gain)),
          delay(coupled_allpass_delay(c)) {
        for (int i = 0; i < 2; ++i) {
            peak[i] = first_order_peak_gain(b0[i], b1[i], a1[i]);
            slope[i] = first_order_slope(b0[i], b1[i], a1[i]);
        }
        peak[2] = coupled_allpass_peak_gain(f, k, c.coupled_ap_cross_gain);
        // dH/du = r (1 - k f) / (1 + k r u)^2 with u = e^(-iwD), |du/dw| = D.
        const double rho = std::abs(rotation), gap = 1 - std::fabs(k) * rho;
        slope[2] = gap > 0 ? delay * rho * std::fabs(1 - k * f) / (gap * gap) : k_infinite;
    }

    // The stages' transfers at z = e^(-iw) and u = e^(-iwD).
    std::array<Complex, 3> at(Complex z, Complex u) const noexcept {
        const Complex turned = times(rotation, u);
        return {over(b0[0] + b1[0] * z, 1.0 + a1[0] * z), over(b0[1] + b1[1] * z, 1.0 + a1[1] * z),
                over(f + turned, 1.0 + k * turned)};
    }
};

// One term of the loop's transfer: readers with the same frames and stages.
struct LoopTerm {
    Complex gain;
    std::int64_t frames;
    std::array<int, 3> passes;
};

// e^(-2 pi i j n / grid), its angle reduced exactly in integers.
Complex turn(std::int64_t j, std::int64_t n, std::int64_t grid) noexcept {
    const std::int64_t index = ((j % grid) * (n % grid)) % grid;
    return std::polar(1.0, -2 * k_pi * static_cast<double>(index) / static_cast<double>(grid));
}

// The largest |G|^2 over the grid points first, first + stride, ... below
// `grid`. Each phase turns by a fixed step from point to point and is set
// afresh from its exact angle every 1024 points, so its rounding stays near
// the double's.
double largest_square(const std::array<LoopTerm, 22>& terms, int count, const LoopStages& stages, int grid, int first,
                      int stride) noexcept {
    std::array<Complex, 24> phase{}, step{};  // terms, then z and u
    std::array<std::int64_t, 24> frames{};
    for (int t = 0; t < count; ++t) frames[t] = terms[t].frames;
    frames[count] = 1;
    frames[count + 1] = stages.delay;
    const int turning = count + 2;
    double largest = 0;
    for (int j = first; j < grid; j += stride) {
        if ((j - first) % (1024 * stride) == 0)
            for (int t = 0; t < turning; ++t) {
                phase[t] = turn(j, frames[t], grid);
                step[t] = turn(stride, frames[t], grid);
            }
        const std::array<Complex, 3> h = stages.at(phase[count], phase[count + 1]);
        Complex sum = 0;
        for (int t = 0; t < count; ++t) {
            Complex term = times(terms[t].gain, phase[t]);
            for (int stage = 0; stage < 3; ++stage)
                for (int n = 0; n < terms[t].passes[stage]; ++n) term = times(term, h[stage]);
            sum += term;
        }
        largest = std::max(largest, std::norm(sum));
        for (int t = 0; t < turning; ++t) phase[t] = times(phase[t], step[t]);
    }
    return largest;
}

}  // namespace

LoopPeak ring_loop_peak(const MixerCoefficients& c, double limit) noexcept {
    // The x87 environment of its own, whatever the caller set (numeric/x87_environment.h).
    const X87Environment environment;
    LoopPeak peak;
    const LoopReaders r = loop_readers(c, stations(c));
    const LoopStages stages(c);
    // Readers that share frames and stages are one term.
    std::array<LoopTerm, 22> terms{};
    int count = 0;
    for (int i = 0; i < r.count; ++i) {
        const Origin& o = r.list[i].origin;
        int t = 0;
        while (t < count && !(terms[t].frames == o.frames && terms[t].passes == o.passes)) ++t;
        if (t == count) terms[count++] = {0.0, o.frames, o.passes};
        terms[t].gain += r.list[i].gain;
    }
    // The bound of |dG/dw|: for each term its gain times the derivative's
    // bound of e^(-iwn) times its stages, by the product rule.
    double slope = 0, rounding = 0;
    for (int t = 0; t < count; ++t) {
        double magnitude = 1, change = static_cast<double>(terms[t].frames);
        for (int stage = 0; stage < 3; ++stage)
            for (int n = 0; n < terms[t].passes[stage]; ++n) {
                change = change * stages.peak[stage] + magnitude * stages.slope[stage];
                magnitude *= stages.peak[stage];
            }
        slope += std::abs(terms[t].gain) * change;
        rounding += std::abs(terms[t].gain) * magnitude;
    }
    if (!std::isfinite(slope)) {
        peak.at_least = peak.at_most = k_infinite;
        return peak;
    }
    // What the double evaluation may be off by, many times over.
    rounding *= 1e-9;
    double largest = 0;
    for (int grid = 1024, first = 0, stride = 1;; first = 1, stride = 2, grid *= 2) {
        // A doubled grid keeps the points evaluated and adds those between.
        largest = std::max(largest, largest_square(terms, count, stages, grid, first, stride));
        peak.grid = grid;
        peak.at_least = std::sqrt(largest);
        peak.at_most = peak.at_least + slope * k_pi / grid + rounding;
        if (peak.at_most < limit || peak.at_least >= limit || grid >= k_max_loop_grid) break;
    }
    return peak;
}

namespace {

// One problem sentence, formatted into the list.
struct Problems {
    std::vector<std::string>& list;
    char buf[512];
    template <class... A>
    void say(const char* format, A... a) {
        std::snprintf(buf, sizeof buf, format, a...);
        list.emplace_back(buf);
    }
};

// Every gain is a number.
void check_finite_floats(const MixerCoefficients& c, Problems& p) {
    for (const CoefficientField& f : k_coefficient_field_table) {
        if (f.kind != FieldKind::gain) continue;
        float v;
        std::memcpy(&v, reinterpret_cast<const unsigned char*>(&c) + f.offset, sizeof v);
        if (!std::isfinite(v)) p.say("the float at byte %zu is not a finite number", f.offset);
    }
}

// Even offsets: a pair must start at an even float.
void check_even_offsets(const MixerCoefficients& c, Problems& p) {
    for (const CoefficientField& f : k_coefficient_field_table) {
        if (f.kind != FieldKind::ring_offset) continue;
        std::int32_t value;
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(&c) + f.offset, sizeof value);
        if (value % 2 != 0) p.say("%s is %d, an odd offset: ring offsets must be even", f.name, value);
    }
}

// Stability of every recursion of its own: the input biquad, the two
// in-line filters, the two allpasses.
void check_recursions(const MixerCoefficients& c, Problems& p) {
    const double a1 = 2.0 * c.input_a1, a2 = 2.0 * c.input_a2;  // effective weights
    if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2))
        p.say(
            "the input biquad is unstable: effective a1 = %g, a2 = %g put a pole on or outside "
            "the unit circle (needs |a2| < 1 and |a1| < 1 + a2)",
            a1, a2);
    const auto filter = [&](const char* name, float a) {
        if (std::fabs(a) < 1.0f) return;
        p.say("%s is unstable: |a1| = %g must be below 1", name, double(std::fabs(a)));
    };
    filter("in-line filter 1", c.inline1_a1);
    filter("in-line filter 2", c.inline2_a1);
    const auto allpass = [&](const char* name, float k, float cross) {
        const double loop = std::fabs(k) * std::sqrt(1.0 + double(cross) * cross);
        if (loop < 1.0) return;
        p.say(
            "the %s does not decay: feedback %g with cross gain %g gives a loop gain "
            "|k|*sqrt(1+c^2) = %g, which must be below 1",
            name, double(k), double(cross), loop);
    };
    allpass("coupled allpass", c.coupled_ap_feedback, c.coupled_ap_cross_gain);
    allpass("output allpass", c.out_ap_feedback, c.out_ap_cross_gain);
}

// The conveyor: each filter must find its own previous output one pair
// above its station, and the output allpass's delay line must not cross
// the send.
void check_stations(const MixerCoefficients& c, Problems& p) {
    const Stations s = stations(c);
    if (s.p == s.r || s.p == s.u || s.p == s.h)
        p.say(
            "overlapping stations: in-line filter 1 at %d shares its pair with %s, which overwrites "
            "its output before it is read back as its previous output",
            s.p,
            s.p == s.r   ? "in-line filter 2 (inline2_offset 0)"
            : s.p == s.u ? "the coupled allpass output"
                         : "the output allpass write");
    if (s.p + 2 == k_ring_floats)
        p.say("overlapping stations: in-line filter 1 at %d reads its previous output at the send's pair", s.p);
    if (s.r == s.h || reduced(std::int64_t{s.r} + 2) == 0 || reduced(std::int64_t{s.r} + 2) == s.p)
        p.say(
            "overlapping stations: in-line filter 2 at %d loses its previous output to %s; it must sit "
            "at least one pair above in-line filter 1",
            s.r,
            s.r == s.h                              ? "the output allpass write"
            : reduced(std::int64_t{s.r} + 2) == s.p ? "in-line filter 1 one pair above it"
                                                    : "the send");
    if (c.out_ap_write_offset >= 0)
        p.say(
            "the output allpass writes at or above the pair it reads (out_ap_write_offset %d): "
            "it must be negative",
            c.out_ap_write_offset);
    else if (s.h >= s.v)
        p.say(
            "overlapping stations: the output allpass's delay line runs from its write pair at %d up "
            "past the end of the ring to its read pair at %d, more than one lap from the write pair, "
            "where the send overwrites it",
            s.h, s.v);
}

// The ring's recirculation: bounded below 1 with a margin, by the sum of
// its paths' magnitudes or, where that is not enough, over frequency.
void check_ring_loop(const MixerCoefficients& c, Problems& p) {
    const RingLoop loop = ring_loop(c);
    if (loop.total() < k_max_loop_gain) return;
    const LoopPeak peak = ring_loop_peak(c, k_max_loop_gain);
    if (peak.at_most < k_max_loop_gain) return;
    char taps[128] = "";
    std::size_t used = 0;
    for (int k = 1; k <= 20; ++k)
        if (loop.tap_mask & (1u << (k - 1)))
            used += std::snprintf(taps + used, sizeof taps - used, "%s%d", used ? ", " : "", k);
    p.say(
        "the ring does not decay: what the output allpass writes comes back with a gain of up to "
        "%.4f, which must stay below %.2f (its own feedback through the stages it passes %.4f; "
        "taps reading its delay line%s%s %.4f; the cross-fed tap %.4f); over frequency its gain "
        "reaches %.4f and may reach %.4f",
        loop.total(), k_max_loop_gain, loop.feedback, used ? " " : "", taps, loop.taps, loop.cross_tap, peak.at_least,
        peak.at_most);
}

}  // namespace

std::vector<std::string> validate(const MixerCoefficients& c) {
    std::vector<std::string> problems;
    Problems p{problems, {}};
    check_finite_floats(c, p);
    check_even_offsets(c, p);
    check_recursions(c, p);
    check_stations(c, p);
    check_ring_loop(c, p);
    return problems;
}

}  // namespace air::host
