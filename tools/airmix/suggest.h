// The closest known name to a mistyped one, for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace airmix {

// The one candidate that starts with `typed`; else the candidate with the
// fewest single-character edits from it (insertions, deletions,
// substitutions, swaps of neighbours; case ignored), or "" when even the
// closest needs half as many edits as the longer of the two names has
// letters, or more.
std::string closest_name(const std::string& typed, const std::vector<std::string>& candidates);

// "; did you mean 'x'?" or "" when nothing is close.
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace airmix
