// The closest known name to a mistyped one, for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace airmix {

// The candidate with the fewest single-character edits from `typed`
// (insertions, deletions, substitutions, case ignored), or "" when even
// the closest needs more edits than half the longer of the two names.
std::string closest_name(const std::string& typed, const std::vector<std::string>& candidates);

// "; did you mean 'x'?" or "" when nothing is close.
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace airmix
