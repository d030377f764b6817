#include "airhost/fixed_point.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using air::host::to_clipped_int32;

// Every float at which the integer changes or clipping starts, with its
// neighbours: zeros of both signs, denormals, rounding ties of the 32-bit
// step (where ties-to-even shows), steps of the 16- and 24-bit grids, every
// float within 2^-8 of full scale, far beyond it; then random finite floats
// of up to 4 in magnitude. Both signs throughout.
std::vector<float> boundary_sweep() {
    std::vector<float> x;
    auto both = [&](float v) {
        x.push_back(v);
        x.push_back(-v);
    };
    for (std::uint32_t b = 0; b < 100000; ++b) both(std::bit_cast<float>(b));  // 0 and the smallest denormals
    for (std::uint32_t b = 0x3F7F0000u; b < 0x3F810000u; ++b) both(std::bit_cast<float>(b));
    for (int bits : {31, 23, 15})
        for (int k = -2000; k <= 2000; ++k)
            for (double half : {0.0, 0.5}) {
                const float v = static_cast<float>(std::ldexp(k + half, -bits));
                both(v);
                both(std::nextafter(v, 4.0f));
                both(std::nextafter(v, -4.0f));
            }
    for (int e = -40; e <= 2; ++e) {
        const float v = std::ldexp(1.0f, e);
        both(v);
        both(std::nextafter(v, 0.0f));
        both(std::nextafter(v, 8.0f));
    }
    for (float v : {1.5f, 2.0f, 1e10f, std::numeric_limits<float>::max()}) both(v);
    std::mt19937 random(12);
    while (x.size() < 3000000) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(v) && std::fabs(v) < 4) x.push_back(v);
    }
    return x;
}

std::vector<char> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mono file of `format`, written by libsndfile from the floats with
// clipping on, or from the integers; its bytes.
std::vector<char> written(int format, const std::string& path, const std::vector<float>* floats,
                          const std::vector<std::int32_t>* integers) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return {};
    }
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (floats) {
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        EXPECT_EQ(sf_writef_float(f, floats->data(), static_cast<sf_count_t>(floats->size())),
                  static_cast<sf_count_t>(floats->size()));
    } else {
        EXPECT_EQ(sf_writef_int(f, integers->data(), static_cast<sf_count_t>(integers->size())),
                  static_cast<sf_count_t>(integers->size()));
    }
    sf_close(f);
    std::vector<char> bytes = slurp(path);
    std::remove(path.c_str());
    return bytes;
}

TEST(ClippedInt32, GivesLibsndfilesBytesForEveryFixedPointFormat) {
    const std::vector<float> x = boundary_sweep();
    std::vector<std::int32_t> integers(x.size());
    to_clipped_int32(x.data(), integers.data(), x.size());
    // Named by the process, so that suites of other build trees sharing
    // the temporary folder never write the same file at once.
    const std::string stem = testing::TempDir() + "/" + std::to_string(getpid());
    for (int major : {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_AU})
        for (int sub : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
            const std::vector<char> from_floats = written(major | sub, stem + "-clip-floats", &x, nullptr);
            const std::vector<char> from_integers = written(major | sub, stem + "-clip-ints", nullptr, &integers);
            ASSERT_FALSE(from_floats.empty());
            EXPECT_TRUE(from_floats == from_integers) << std::hex << (major | sub);
        }
}

TEST(ClippedInt32, EveryLengthAndOffsetGivesTheSameIntegers) {
    // The four-lane loop and the loop over the remainder must agree.
    const std::vector<float> x = boundary_sweep();
    std::vector<std::int32_t> whole(x.size()), pieces(x.size());
    to_clipped_int32(x.data(), whole.data(), x.size());
    std::size_t at = 0;
    for (std::size_t n = 1; at < x.size(); n = n % 9 + 1) {
        n = std::min(n, x.size() - at);
        to_clipped_int32(x.data() + at, pieces.data() + at, n);
        at += n;
    }
    EXPECT_TRUE(whole == pieces);
}

TEST(ClippedInt32, RoundsTiesToEvenAndClipsAtFullScale) {
    struct Case {
        float in;
        std::int32_t out;
    };
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float below_one = std::nextafter(1.0f, 0.0f);
    for (const Case& c : {
             Case{0.0f, 0},
             Case{-0.0f, 0},
             Case{denormal, 0},
             Case{-denormal, 0},
             Case{std::ldexp(1.0f, -32), 0},    // 0.5 of a step: ties to even
             Case{std::ldexp(3.0f, -32), 2},    // 1.5
             Case{-std::ldexp(3.0f, -32), -2},  // -1.5
             Case{std::ldexp(5.0f, -32), 2},    // 2.5
             Case{std::ldexp(0.75f, -31), 1},
             Case{-std::ldexp(0.75f, -31), -1},
             Case{below_one, 2147483520},
             Case{-below_one, -2147483520},
             Case{1.0f, INT32_MAX},
             Case{-1.0f, INT32_MIN},
             Case{1e10f, INT32_MAX},
             Case{-std::numeric_limits<float>::max(), INT32_MIN},
         }) {
        // Four copies: the four-lane loop; and one alone: the remainder.
        const float in[5] = {c.in, c.in, c.in, c.in, c.in};
        std::int32_t out[5];
        to_clipped_int32(in, out, 5);
        for (std::int32_t v : out) EXPECT_EQ(v, c.out) << c.in;
    }
}

}  // namespace
