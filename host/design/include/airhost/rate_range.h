// The sample rates the designer takes, and the range as text for messages.
#pragma once

namespace air::host {

inline constexpr double k_min_rate = 8000;
inline constexpr double k_max_rate = 384000;

// A message that names the range, made at compile time from the two
// constants, so that it sits in static storage: status_text() hands one out
// on any thread, and tables of help keep plain pointers to them.
struct RateRangeText {
    char text[96] = {};
};

// before + "8000 to 192000 Hz" + after. Used for constexpr variables only,
// where text too long for the buffer fails the build.
constexpr RateRangeText rate_range_text(const char* before = "", const char* after = "") {
    RateRangeText t;
    int n = 0;
    const auto put_text = [&](const char* s) {
        while (*s) t.text[n++] = *s++;
    };
    const auto put_number = [&](long v) {
        char digits[20] = {};
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (k > 0) t.text[n++] = digits[--k];
    };
    put_text(before);
    put_number(static_cast<long>(k_min_rate));
    put_text(" to ");
    put_number(static_cast<long>(k_max_rate));
    put_text(" Hz");
    put_text(after);
    return t;
}

inline constexpr RateRangeText k_rate_range = rate_range_text();

}  // namespace air::host
