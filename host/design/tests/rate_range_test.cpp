// The rate range as messages print it: the numbers read back as the two
// constants, with the caller's words around them.
#include "airhost/rate_range.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "airhost/design.h"

namespace air::host {
namespace {

TEST(RateRange, TheTextReadsBackAsTheConstants) {
    double low = 0, high = 0;
    char unit[8] = {};
    ASSERT_EQ(std::sscanf(k_rate_range.text, "%lf to %lf %7s", &low, &high, unit), 3) << k_rate_range.text;
    EXPECT_EQ(low, k_min_rate);
    EXPECT_EQ(high, k_max_rate);
    EXPECT_STREQ(unit, "Hz");
    constexpr RateRangeText sentence = rate_range_text("outside ", ", say");
    EXPECT_EQ(std::string(sentence.text), "outside " + std::string(k_rate_range.text) + ", say");
    EXPECT_EQ(std::string(status_text(DesignStatus::rate_out_of_range)),
              "the sample rate is outside " + std::string(k_rate_range.text));
}

}  // namespace
}  // namespace air::host
