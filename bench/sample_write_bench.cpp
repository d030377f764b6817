// Cost of handing 16- and 24-bit WAV samples to libsndfile: as floats with
// its clipping conversion, or as integers converted by to_clipped_int32
// (the two give the same bytes). The file is a virtual one that discards
// what it gets, so only the conversions are timed.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <random>
#include <vector>

#include "airhost/fixed_point.h"

namespace {

constexpr int k_frames = 4096;  // per call, as airmix writes them

struct Discard {
    sf_count_t position = 0, length = 0;
};

Discard& of(void* user) { return *static_cast<Discard*>(user); }

SF_VIRTUAL_IO discarding_io = {
    [](void* u) { return of(u).length; },
    [](sf_count_t offset, int whence, void* u) {
        Discard& d = of(u);
        d.position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? d.position + offset : d.length + offset;
        return d.position;
    },
    [](void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [](const void*, sf_count_t bytes, void* u) {
        Discard& d = of(u);
        d.position += bytes;
        d.length = std::max(d.length, d.position);
        return bytes;
    },
    [](void* u) { return of(u).position; },
};

// Stereo noise at about -10 dBFS, a few samples beyond full scale.
std::vector<float> noise() {
    std::vector<float> x(2 * k_frames);
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    for (float& v : x) v = normal(random);
    return x;
}

template <bool Integers>
void BM_WriteWav(benchmark::State& state) {
    const std::vector<float> x = noise();
    std::vector<std::int32_t> integers(x.size());
    Discard sink;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (state.range(0) == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE* f = sf_open_virtual(&discarding_io, SFM_WRITE, &info, &sink);
    if (!f) {
        state.SkipWithError(sf_strerror(nullptr));
        return;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    for (auto _ : state) {
        if constexpr (Integers) {
            air::host::to_clipped_int32(x.data(), integers.data(), x.size());
            benchmark::DoNotOptimize(sf_writef_int(f, integers.data(), k_frames));
        } else {
            benchmark::DoNotOptimize(sf_writef_float(f, x.data(), k_frames));
        }
    }
    sf_close(f);
    state.SetItemsProcessed(state.iterations() * k_frames);
}

void BM_WriteWavFloatsClipped(benchmark::State& state) { BM_WriteWav<false>(state); }
void BM_WriteWavConvertedIntegers(benchmark::State& state) { BM_WriteWav<true>(state); }

BENCHMARK(BM_WriteWavFloatsClipped)->ArgName("bits")->Arg(16)->Arg(24);
BENCHMARK(BM_WriteWavConvertedIntegers)->ArgName("bits")->Arg(16)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
