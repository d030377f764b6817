// A C++ host of the installed tree, built with -Wall -Wextra -Werror: the
// studio preset through guitar_air_mixer::Engine in blocks of BLOCK frames,
// the tail by the tail rule, and one direct call of the library's entry
// with records built by mixer_channel_buffer() and mixer_delay_memory().
//
//   cpp_host IN.raw OUT.raw RATE BLOCK
#include <GuitarAirMixer/designer.h>
#include <GuitarAirMixer/mixer_records.h>

#include <GuitarAirMixer/engine.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace {

// Returns 1 so that main can return the call itself. Wrong usage gives 2 instead.
int fail(const char* what, int status) {
    std::fprintf(stderr, "cpp_host: %s: %s\n", what, air_status_text(status));
    return 1;
}

// 16 frames of silence through the entry itself: it reports 16 frames.
bool entry_answers(GuitarAirMixerProcFn entry, const MixerCoefficients& c) {
    // The vectors start as zeros, so the entry gets silent input and empty delay memory.
    std::vector<float> main(MIXER_MAIN_RING_FLOATS), secondary(MIXER_SECONDARY_RING_FLOATS), in(16), l(16), r(16);
    MixerState state{};
    const MixerChannelBuffer inputs[2] = {mixer_channel_buffer(in.data(), 1), mixer_channel_buffer(in.data(), 1)};
    const MixerChannelBuffer outputs[2] = {mixer_channel_buffer(l.data(), 1), mixer_channel_buffer(r.data(), 1)};
    const MixerDelayMemory delay = mixer_delay_memory(main.data(), secondary.data());
    // Starts at 0, so a 16 afterwards must have been written by the entry.
    std::int32_t done = 0;
    entry(inputs, 0, 16, outputs, 2, &done, &c, &state, &delay);
    return done == 16;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: cpp_host IN.raw OUT.raw RATE BLOCK\n");
        return 2;
    }
    const double rate = std::atof(argv[3]);
    const std::size_t block = static_cast<std::size_t>(std::atol(argv[4]));
    std::ifstream src(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(src), std::istreambuf_iterator<char>()};
    // Integer division drops a last incomplete sample: 10 bytes give 2 floats, and the copy below
    // takes only those 8 bytes.
    std::vector<float> in(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(in.size() * sizeof(float)),
              reinterpret_cast<char*>(in.data()));

    AirSettings settings;
    air_preset_settings("studio", &settings);
    AirLibrary* library = nullptr;
    char error[256];
    if (const int s = air_load_auto(&library, nullptr, error, sizeof error); s != AIR_OK) return fail(error, s);
    // The entry comes out of the loaded library, so the library stays open while the engine
    // processes.
    guitar_air_mixer::Engine engine(rate, settings, air_library_proc(library));
    if (!engine) return fail(engine.error(), engine.status());

    const std::size_t frames = in.size() / 2;
    std::vector<float> out(in.size());
    for (std::size_t at = 0; at < frames; at += block) {
        // The last block takes what is left. With 1000 frames and blocks of 256 that is 256, 256,
        // 256 and 232.
        const std::size_t n = std::min(block, frames - at);
        const int s = engine.process_interleaved(std::span<const float>(in).subspan(2 * at, 2 * n), 2,
                                                 std::span<float>(out).subspan(2 * at, 2 * n));
        if (s != AIR_OK) return fail("process", s);
    }
    // Zeros as input let the ambience ring out, and the engine writes its output over them in
    // place. The length is the longest tail the rule can keep.
    std::vector<float> tail(2 * static_cast<std::size_t>(engine.tail_max_frames()));
    for (std::size_t at = 0; at < tail.size() / 2; at += block) {
        const std::size_t n = std::min(block, tail.size() / 2 - at);
        const auto part = std::span<float>(tail).subspan(2 * at, 2 * n);
        if (const int s = engine.process_interleaved(part, 2, part); s != AIR_OK) return fail("tail", s);
    }
    AirDesignReport report;
    MixerCoefficients block_now;
    // Read after processing, so the report for the tail rule and the block for the direct call are
    // those the engine now has.
    engine.current(&block_now, &report);
    const std::int32_t kept = air_tail_length(tail.data(), static_cast<std::int32_t>(tail.size() / 2), &report, rate);
    // Only the kept frames are appended, at two floats a frame.
    out.insert(out.end(), tail.begin(), tail.begin() + 2 * kept);
    if (!entry_answers(air_library_proc(library), block_now)) return fail("entry", AIR_LIBRARY_NOT_LOADED);

    std::FILE* dst = std::fopen(argv[2], "wb");
    // fclose is part of the check because buffered data may only reach the disk there, so a full
    // disk can show up this late.
    if (!dst || std::fwrite(out.data(), sizeof(float), out.size(), dst) != out.size() || std::fclose(dst) != 0)
        return fail(argv[2], AIR_BUFFER_TOO_SMALL);
    air_library_close(library);
    return 0;
}
