// The whole network against the model, for every library.
#include <gtest/gtest.h>

#include "libraries.h"

namespace air::test {
namespace {

class EveryLibrary : public ::testing::TestWithParam<LibraryRow> {};

std::string row_name(const ::testing::TestParamInfo<LibraryRow>& info) { return info.param.name(); }

TEST_P(EveryLibrary, MatchesTheModelOfItsFamilyBitForBit) {
    const LibraryRow& row = GetParam();
    Library library(row.path());
    const Stereo in = Stereo::noise(3000, 7);
    model::Instance expected = prefilled_instance(11);
    model::Instance actual = expected;
    Stereo want(in.ch0.size()), got(in.ch0.size());

    model_call(row, expected, in, want);
    EXPECT_EQ(call(library.proc(), actual, in, got), 3000);

    EXPECT_EQ(first_difference(got.ch0, want.ch0), "");
    EXPECT_EQ(first_difference(got.ch1, want.ch1), "");
    EXPECT_EQ(compare_instances(actual, expected), "");
}

INSTANTIATE_TEST_SUITE_P(Libraries, EveryLibrary, ::testing::ValuesIn(all_libraries()), row_name);

}  // namespace
}  // namespace air::test
