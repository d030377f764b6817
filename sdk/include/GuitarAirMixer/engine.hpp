// The real-time instance of engine.h for C++ hosts: one owner of an
// AirEngine, destroyed with it. No exception is thrown or needed: every
// call returns the C interface's status (AIR_OK on success), and an
// instance that could not be made is empty (false, status() says why).
// With C++20, the process calls take std::span; with older standards,
// pointers and a frame count.
//
//   guitar_air_mixer::Engine engine(48000.0, settings);
//   if (!engine) ...engine.status()...;
//   engine.process(in_l, in_r, out_l, out_r);            // audio thread
//   air_set(&settings, "decay", 2.0);
//   engine.set(settings);                                 // glides or crossfades
#ifndef GUITAR_AIR_MIXER_ENGINE_HPP
#define GUITAR_AIR_MIXER_ENGINE_HPP

#include <cstddef>
#include <cstdint>

#include "engine.h"

#if __cplusplus >= 202002L
#include <span>
#if defined(__cpp_lib_span)
#define GUITAR_AIR_MIXER_HAS_SPAN 1
#endif
#endif

namespace guitar_air_mixer {

class Engine {
public:
    // settings NULL: the default preset; entry NULL: the library for this
    // processor, opened here and closed with the instance.
    Engine(double sample_rate, const AirSettings* settings = nullptr, GuitarAirMixerProcFn entry = nullptr) noexcept
        : status_(air_engine_create(sample_rate, settings, entry, &engine_, error_, sizeof error_)) {}
    Engine(double sample_rate, const AirSettings& settings, GuitarAirMixerProcFn entry = nullptr) noexcept
        : Engine(sample_rate, &settings, entry) {}
    ~Engine() { air_engine_destroy(engine_); }
    Engine(Engine&& other) noexcept : engine_(other.engine_), status_(other.status_) {
        other.engine_ = nullptr;
        copy_error(other);
    }
    Engine& operator=(Engine&& other) noexcept {
        if (this != &other) {
            air_engine_destroy(engine_);
            engine_ = other.engine_;
            status_ = other.status_;
            other.engine_ = nullptr;
            copy_error(other);
        }
        return *this;
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    explicit operator bool() const noexcept { return engine_ != nullptr; }
    // The status of the creation, and its sentence when it failed.
    int status() const noexcept { return status_; }
    const char* error() const noexcept { return error_; }
    AirEngine* get() const noexcept { return engine_; }

    int set(const AirSettings& settings, AirDesignReport* report = nullptr) noexcept {
        return air_engine_set(engine_, &settings, report);
    }
    int process(const float* in_0, const float* in_1, float* out_0, float* out_1, std::int32_t frames) noexcept {
        return air_engine_process(engine_, in_0, in_1, out_0, out_1, frames);
    }
    int process_interleaved(const float* in, std::int32_t in_channels, float* out, std::int32_t frames) noexcept {
        return air_engine_process_interleaved(engine_, in, in_channels, out, frames);
    }
#if defined(GUITAR_AIR_MIXER_HAS_SPAN)
    // Every span as long as in_0; AIR_INVALID_ARGUMENT otherwise.
    int process(std::span<const float> in_0, std::span<const float> in_1, std::span<float> out_0,
                std::span<float> out_1) noexcept {
        const std::size_t n = in_0.size();
        if (in_1.size() != n || out_0.size() != n || out_1.size() != n || n > k_most_frames)
            return AIR_INVALID_ARGUMENT;
        return process(in_0.data(), in_1.data(), out_0.data(), out_1.data(), static_cast<std::int32_t>(n));
    }
    // `in` holds whole frames of in_channels floats, `out` as many stereo frames.
    int process_interleaved(std::span<const float> in, std::int32_t in_channels, std::span<float> out) noexcept {
        if (in_channels != 1 && in_channels != 2) return AIR_INVALID_ARGUMENT;
        const std::size_t n = in.size() / static_cast<std::size_t>(in_channels);
        if (in.size() % static_cast<std::size_t>(in_channels) != 0 || out.size() != 2 * n || n > k_most_frames)
            return AIR_INVALID_ARGUMENT;
        return process_interleaved(in.data(), in_channels, out.data(), static_cast<std::int32_t>(n));
    }
#endif
    int reset() noexcept { return air_engine_reset(engine_); }
    int set_bypass(bool bypassed) noexcept { return air_engine_set_bypass(engine_, bypassed ? 1 : 0); }
    std::int32_t tail_max_frames() const noexcept { return air_engine_tail_max_frames(engine_); }
    int current(MixerCoefficients* block, AirDesignReport* report) const noexcept {
        return air_engine_current(engine_, block, report);
    }
    int counts(std::int64_t* replaced_samples, std::int64_t* cleared_networks) const noexcept {
        return air_engine_counts(engine_, replaced_samples, cleared_networks);
    }

private:
    static constexpr std::size_t k_most_frames = 0x7FFFFFFF;

    void copy_error(const Engine& other) noexcept {
        for (std::size_t i = 0; i < sizeof error_; ++i) error_[i] = other.error_[i];
    }

    // In this order: create() writes engine_ and error_.
    AirEngine* engine_ = nullptr;
    char error_[256] = {};
    int status_ = AIR_OK;
};

}  // namespace guitar_air_mixer

#endif
