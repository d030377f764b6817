// The state of the Engine's glide (engine.h): a ramp between two blocks
// that keep every ring offset, with the gains that move and how each moves.
// The Engine sets it where a ramp begins (begin, begin_glide) and reads it on
// every chunk of the ramp (glide); nothing here runs on its own.
#pragma once

#include <cstdint>

#include "airhost/diffuser.h"
#include "kernel/coefficient_fields.h"
#include "kernel/mixer_records.h"

namespace air::host {

struct Glide {
    // A list of words of a coefficient block, by index.
    static constexpr int k_most_words = static_cast<int>(k_coefficient_words);

    // The ramp's ends: the first kernel's block, the second kernel's (in
    // fine quality) and the diffuser's.
    MixerCoefficients from{}, to{};
    MixerCoefficients from2{}, to2{};
    DiffuserBlock diffuser_from{}, diffuser_to{};
    // The gain words that differ between the ends, of each kernel's block.
    std::uint8_t words[k_most_words] = {};
    int word_count = 0;
    std::uint8_t words2[k_most_words] = {};
    int word_count2 = 0;
    // The blocks the kernels run while the ramp lasts, and the words of
    // each that move in steps of `step` frames.
    MixerCoefficients block{}, block2{};
    std::uint8_t step_words[k_most_words] = {};
    int step_word_count = 0;
    std::uint8_t step_words2[k_most_words] = {};
    int step_word_count2 = 0;
    int step = 1;
    // The diffuser's weights move (in the steps); the send gains move by
    // scaling the input to `send_ref`, each channel's; the dry matrix moves
    // frame by frame beside the kernel.
    bool diffuser_moves = false;
    bool send_moves = false, dry_moves = false;
    float send_ref[2] = {};
};

}  // namespace air::host
