#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace airmix {
namespace {

bool same_letter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Insertions, deletions, substitutions and swaps of two neighbours, each
// one edit (optimal string alignment), case ignored.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same_letter(a[i - 1], b[j - 1]) ? 0 : 1)});
            if (i > 1 && j > 1 && same_letter(a[i - 1], b[j - 2]) && same_letter(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

bool starts_with(const std::string& name, const std::string& prefix) {
    if (prefix.size() > name.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!same_letter(name[i], prefix[i])) return false;
    return true;
}

}  // namespace

std::string closest_name(const std::string& typed, const std::vector<std::string>& candidates) {
    if (typed.empty()) return "";
    // The start of exactly one name is that name ("i" for "ir").
    std::string only;
    int starting = 0;
    for (const auto& c : candidates)
        if (starts_with(c, typed)) {
            ++starting;
            only = c;
        }
    if (starting == 1) return only;
    // Otherwise fewer edits than half the longer name: enough for typing
    // slips, not for a different word ("--reverb" is four edits from
    // "--preset", of eight letters).
    std::string best;
    std::size_t best_distance = SIZE_MAX;
    for (const auto& c : candidates) {
        const std::size_t d = edit_distance(typed, c);
        if (2 * d < std::max(typed.size(), c.size()) && d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates) {
    const std::string best = closest_name(typed, candidates);
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

}  // namespace airmix
