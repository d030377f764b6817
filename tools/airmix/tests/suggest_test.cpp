// The "did you mean" choice.
#include "suggest.h"

#include <gtest/gtest.h>

namespace airmix {
namespace {

TEST(ClosestName, PicksTheFewestEditsAndNothingFarAway) {
    const std::vector<std::string> names = {"render", "demo", "ir", "presets", "libraries", "help"};
    struct Case {
        const char* typed;
        const char* expected;
    };
    // Letter case must not count, or RENDER would be six substitutions from render. An empty word
    // gets no suggestion, though ir is only two insertions away.
    for (const Case& c :
         {Case{"rendr", "render"}, Case{"RENDER", "render"}, Case{"preset", "presets"}, Case{"libary", "libraries"},
          Case{"dmeo", "demo"}, Case{"i", "ir"}, Case{"xyzzy", ""}, Case{"", ""}, Case{"cathedral", ""}})
        EXPECT_EQ(closest_name(c.typed, names), c.expected) << c.typed;
    // The hint brings its own "; " so it can follow a message directly.
    EXPECT_EQ(did_you_mean("hlep", names), "; did you mean 'help'?");
    EXPECT_EQ(did_you_mean("zzzzzz", names), "");
}

}  // namespace
}  // namespace airmix
