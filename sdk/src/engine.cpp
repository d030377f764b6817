// The C instance over airhost's Engine: creation (the only allocation),
// settings, processing planar or interleaved, reset, bypass, the tail rule
// and what the instance reports. Nothing here throws out of a C function.
#include "GuitarAirMixer/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "airhost/engine.h"
#include "airhost/stereo_frames.h"
#include "c_types.h"

namespace host = air::host;
using air::sdk::c_report;
using air::sdk::to_settings;

// Wraps a host Engine together with the settings, report and library it needs, so that a C caller
// holds one opaque pointer. Creation and changes of settings go through design() first, and a
// refused design never reaches the Engine. An accepted one is recorded in settings and report
// before the Engine gets it; reset starts again from the first, the tail rule reads the second. An
// instance lives in memory allocated here or supplied by the caller, and destroy tells the two
// apart by owns_memory.
struct AirEngine {
    AirEngine(double rate, GuitarAirMixerProcFn entry) noexcept : engine(rate, entry), rate(rate) {}

    host::Engine engine;
    double rate;
    AirSettings settings{};  // the latest accepted, for reset
    AirDesignReport report{};
    AirLibrary* library = nullptr;  // opened by air_engine_create, closed with the instance
    bool owns_memory = false;
    // Interleaved frames become planar here, a chunk at a time.
    float planar[2][host::Engine::k_chunk] = {};
};

namespace {

// Cuts to capacity - 1 bytes and terminates: with a capacity of 4, "out of memory" becomes "out".
// Returning early on zero also keeps capacity - 1 from wrapping round.
void copy_text(const char* text, char* buffer, std::size_t capacity) noexcept {
    if (!buffer || capacity == 0) return;
    const std::size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// The one design of a caller's settings: what the Engine runs, and the
// report the caller is given.
struct Designed {
    AirSettings c_settings;
    host::Settings settings;
    host::Blocks blocks;
    host::DesignReport report;
    AirDesignReport c_report;
};

// AIR_OK or why not.
int design(const AirSettings& settings, double rate, Designed& out) noexcept {
    out.c_settings = settings;
    out.settings = to_settings(settings);
    out.report = host::design_into(out.settings, rate, out.blocks);
    // Filled in on failure too, because air_engine_set hands the report of a refused design to its
    // caller.
    out.c_report = c_report(out.report);
    return out.c_report.status;
}

// The settings to start with (the default preset's when none are given).
int design_start(double rate, const AirSettings* given, Designed& out) noexcept {
    AirSettings settings;
    if (given)
        settings = *given;
    else
        air_default_settings(&settings);
    return design(settings, rate, out);
}

// Callers must have checked the design's status: what is recorded here is what reset and the tail
// rule use later.
void start(AirEngine& e, const Designed& d) noexcept {
    e.settings = d.c_settings;
    e.report = d.c_report;
    e.engine.start(d.settings, d.blocks, d.report);
}

}  // namespace

extern "C" {

int air_engine_create(double rate, const AirSettings* settings, GuitarAirMixerProcFn entry, AirEngine** out,
                      char* error, std::size_t capacity) {
    // Comes before the first return, so that even a null `out` leaves an empty message instead of
    // old text.
    copy_text("", error, capacity);
    if (!out) return AIR_NULL_POINTER;
    *out = nullptr;
    Designed d;
    // Designing comes before the library and the memory, so refused settings leave nothing to
    // undo.
    const int status = design_start(rate, settings, d);
    if (status != AIR_OK) {
        copy_text(air_status_text(status), error, capacity);
        return status;
    }
    AirLibrary* library = nullptr;
    if (!entry) {
        const int loaded = air_load_auto(&library, nullptr, error, capacity);
        // Nothing to close here: the loader sets its out pointer only when it succeeds.
        if (loaded != AIR_OK) return loaded;
        entry = air_library_proc(library);
    }
    // nothrow gives a null to test instead of an exception crossing the C boundary. The aligned
    // form must be matched by the aligned delete in air_engine_destroy.
    void* memory = ::operator new (sizeof(AirEngine), std::align_val_t{alignof(AirEngine)}, std::nothrow);
    if (!memory) {
        // Null when the caller supplied the entry, and then closing does nothing.
        air_library_close(library);
        copy_text(air_status_text(AIR_OUT_OF_MEMORY), error, capacity);
        return AIR_OUT_OF_MEMORY;
    }
    AirEngine* e = new (memory) AirEngine(rate, entry);
    e->library = library;
    e->owns_memory = true;
    start(*e, d);
    *out = e;
    return AIR_OK;
}

std::size_t air_engine_size(void) { return sizeof(AirEngine); }
std::size_t air_engine_alignment(void) { return alignof(AirEngine); }

int air_engine_init(void* memory, std::size_t size, double rate, const AirSettings* settings,
                    GuitarAirMixerProcFn entry, AirEngine** out) {
    if (!out) return AIR_NULL_POINTER;
    *out = nullptr;
    // Unlike air_engine_create, a null entry is refused here: no library is opened for the caller.
    if (!memory || !entry) return AIR_NULL_POINTER;
    if (size < sizeof(AirEngine) || reinterpret_cast<std::uintptr_t>(memory) % alignof(AirEngine) != 0)
        return AIR_INVALID_ARGUMENT;
    Designed d;
    const int status = design_start(rate, settings, d);
    if (status != AIR_OK) return status;
    // owns_memory and library keep their defaults, so destroy runs the destructor and leaves the
    // caller's memory alone.
    AirEngine* e = new (memory) AirEngine(rate, entry);
    start(*e, d);
    *out = e;
    return AIR_OK;
}

void air_engine_destroy(AirEngine* e) {
    if (!e) return;
    // Both are copied out first, since the fields are gone once the destructor has run.
    AirLibrary* library = e->library;
    const bool owns_memory = e->owns_memory;
    e->~AirEngine();
    if (owns_memory) ::operator delete (e, std::align_val_t{alignof(AirEngine)});
    // Closed last, because the Engine was built on an entry whose code lives in this library.
    air_library_close(library);
}

int air_engine_set(AirEngine* e, const AirSettings* settings, AirDesignReport* report) {
    if (!e || !settings) return AIR_NULL_POINTER;
    Designed d;
    const int status = design(*settings, e->rate, d);
    if (report) *report = d.c_report;
    // A refusal returns before anything in the instance changes: the Engine, settings and report
    // stay as they were.
    if (status != AIR_OK) return status;
    e->settings = d.c_settings;
    e->report = d.c_report;
    e->engine.change(d.settings, d.blocks, d.report);
    return AIR_OK;
}

int air_engine_process(AirEngine* e, const float* in_0, const float* in_1, float* out_0, float* out_1,
                       std::int32_t frames) {
    if (!e || !in_0 || !in_1 || !out_0 || !out_1) return AIR_NULL_POINTER;
    if (frames < 0) return AIR_INVALID_ARGUMENT;
    e->engine.process(in_0, in_1, out_0, out_1, frames);
    return AIR_OK;
}

int air_engine_process_interleaved(AirEngine* e, const float* in, std::int32_t in_channels, float* out,
                                   std::int32_t frames) {
    if (!e || !in || !out) return AIR_NULL_POINTER;
    // The input may be mono or stereo, but the output is written as stereo, so `out` needs 2 *
    // frames floats.
    if (frames < 0 || (in_channels != 1 && in_channels != 2)) return AIR_INVALID_ARGUMENT;
    float* const l = e->planar[0];
    float* const r = e->planar[1];
    for (std::int32_t done = 0; done < frames;) {
        // The last chunk may be short: if k_chunk were 256, 600 frames would go as 256, 256 and
        // 88.
        const int n = static_cast<int>(std::min<std::int32_t>(frames - done, host::Engine::k_chunk));
        // Widened before the multiplication, as a frame count near the top of int32_t would
        // overflow when doubled.
        host::to_planar(in + static_cast<std::ptrdiff_t>(done) * in_channels, in_channels, n, l, r);
        e->engine.process(l, r, l, r, n);
        host::to_interleaved(l, r, n, out + static_cast<std::ptrdiff_t>(done) * 2);
        done += n;
    }
    return AIR_OK;
}

int air_engine_reset(AirEngine* e) {
    if (!e) return AIR_NULL_POINTER;
    // State is cleared first, then the Engine starts from the latest accepted settings, not those
    // given at creation.
    e->engine.clear();
    e->engine.start(to_settings(e->settings));
    return AIR_OK;
}

int air_engine_set_bypass(AirEngine* e, int bypassed) {
    if (!e) return AIR_NULL_POINTER;
    e->engine.set_enabled(!bypassed);
    return AIR_OK;
}

std::int32_t air_engine_tail_max_frames(const AirEngine* e) {
    if (!e) return -1;
    // Uses the latest accepted report, so a refused air_engine_set does not move the limit.
    return air_tail_max_frames(&e->report, e->rate);
}

int air_engine_current(const AirEngine* e, MixerCoefficients* block, AirDesignReport* report) {
    if (!e) return AIR_NULL_POINTER;
    if (block) *block = e->engine.current();
    if (report) *report = e->report;
    return AIR_OK;
}

int air_engine_counts(const AirEngine* e, std::int64_t* replaced_samples, std::int64_t* cleared_networks) {
    if (!e) return AIR_NULL_POINTER;
    if (replaced_samples) *replaced_samples = e->engine.replaced_samples();
    if (cleared_networks) *cleared_networks = e->engine.cleared_networks();
    return AIR_OK;
}

}  // extern "C"
