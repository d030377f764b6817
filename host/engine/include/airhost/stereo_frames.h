// Stereo frames between one interleaved buffer and two planar channels, as
// every front-end that takes or gives interleaved audio converts them: from
// frames of any channel count the first channel and the last (so a mono
// frame feeds both), and into frames of two. Copies only: the bits stay.
// Real-time safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace air::host {

inline void to_planar(const float* frames, int channels, std::int64_t n, float* left, float* right) noexcept {
    const std::ptrdiff_t last = channels - 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const float* frame = frames + i * channels;
        left[i] = frame[0];
        right[i] = frame[last];
    }
}

inline void to_interleaved(const float* left, const float* right, std::int64_t n, float* frames) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
}

}  // namespace air::host
