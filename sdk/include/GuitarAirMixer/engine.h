/*
 * The real-time instance: one ambience that a host feeds block after block
 * on its audio thread, whose settings may change at any time while it runs.
 *
 * A level or tone change glides along a 10 ms raised cosine; a change that
 * moves the ring layout (size, pre-delay, decay, width, diffusion) starts a
 * second network on the same input and crossfades to it at equal power
 * over 40 ms once its first reflection sounds (after up to 150 ms); changes
 * that come faster wait as one pending target, the latest. Bypass crossfades to the input over 20 ms. With fixed
 * settings the output is that of the library's kernel, bit for bit, as
 * `airmix render` writes it, whatever the block sizes. (The x87 libraries,
 * gen1/K6, gen1/ATHLON, gen2/ATHLON and gen2/GENERIC, round their state
 * where a kernel call ends: with them a planar block of fixed settings is
 * one call, as airmix makes it, and an interleaved block one call per 256
 * frames.)
 *
 * Bad audio: an input sample that is infinite, NaN or beyond +-65536
 * becomes silence before the network, and is counted; a network whose
 * output is ever not finite starts again from silence within the block.
 *
 * Plain C (C89 and later, and C++). air_engine_create() is the only call
 * that allocates (and, without an entry given, opens the library for this
 * processor); air_engine_destroy() frees. Every other call is real-time
 * safe: no allocation, lock, system call or exception, bounded time per
 * frame. No call keeps a pointer it is given but the entry and, for
 * air_engine_init(), the memory. One instance is used by one thread at a
 * time; different instances are independent.
 *
 * Typical use:
 *   AirSettings s;  AirEngine* e;  char error[256];
 *   air_preset_settings("studio", &s);
 *   if (air_engine_create(48000.0, &s, NULL, &e, error, sizeof error) != AIR_OK) ...;
 *   air_engine_process(e, in_l, in_r, out_l, out_r, frames);     (audio thread)
 *   air_set(&s, "size", 20.0);  air_engine_set(e, &s, NULL);     (any time)
 *   air_engine_destroy(e);
 */
#ifndef GUITAR_AIR_MIXER_ENGINE_H
#define GUITAR_AIR_MIXER_ENGINE_H

#include "designer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AirEngine AirEngine;

/* Creates an instance at `sample_rate` Hz (8000 to 384000) with `settings`
 * (NULL: the default preset's), running `entry`: an entry from
 * air_library_proc() or any GuitarAirMixerProc, which must stay loaded
 * while the instance lives; NULL opens the library for this processor, as
 * air_load_auto() does, and closes it in air_engine_destroy(). On success
 * *out is the instance; on failure *out is NULL and `error` (may be NULL)
 * gets one sentence. Statuses: AIR_NULL_POINTER (out), AIR_RATE_OUT_OF_RANGE,
 * AIR_SETTING_OUT_OF_RANGE, AIR_LIBRARY_NOT_LOADED, AIR_OUT_OF_MEMORY. */
AIR_DESIGNER_API int air_engine_create(double sample_rate, const AirSettings* settings, GuitarAirMixerProcFn entry,
                                       AirEngine** out, char* error, size_t capacity);

/* The same in memory of the caller's: at least air_engine_size() bytes,
 * aligned to air_engine_alignment(), kept until air_engine_destroy(), which
 * then frees nothing. `entry` must be given. No allocation, no system call.
 * Statuses: AIR_NULL_POINTER (memory, entry or out), AIR_INVALID_ARGUMENT
 * (memory too small or misaligned), AIR_RATE_OUT_OF_RANGE,
 * AIR_SETTING_OUT_OF_RANGE. */
AIR_DESIGNER_API size_t air_engine_size(void);
AIR_DESIGNER_API size_t air_engine_alignment(void);
AIR_DESIGNER_API int air_engine_init(void* memory, size_t size, double sample_rate, const AirSettings* settings,
                                     GuitarAirMixerProcFn entry, AirEngine** out);

/* Ends the instance (and frees it when air_engine_create() made it); NULL
 * is allowed. */
AIR_DESIGNER_API void air_engine_destroy(AirEngine* engine);

/* New settings while audio runs: a glide, a crossfade, or the pending
 * target (see above). On AIR_OK `report` (may be NULL) holds the design of
 * the new settings, its notes saying what the designer had to give up at
 * this rate. AIR_SETTING_OUT_OF_RANGE (report->bad_setting says which; NaN
 * is out of every range) and AIR_NULL_POINTER leave the instance as it
 * was. Real-time safe. */
AIR_DESIGNER_API int air_engine_set(AirEngine* engine, const AirSettings* settings, AirDesignReport* report);

/* `frames` frames of two channels, planar: in_0/in_1 are read, out_0/out_1
 * written; an output may be its input (in place), and a mono source passes
 * one buffer as both inputs. 0 frames does nothing. AIR_NULL_POINTER or
 * AIR_INVALID_ARGUMENT (frames below 0) write nothing. Real-time safe. */
AIR_DESIGNER_API int air_engine_process(AirEngine* engine, const float* in_0, const float* in_1, float* out_0,
                                        float* out_1, int32_t frames);

/* The same for interleaved buffers: `in` holds frames * in_channels floats
 * (1: mono, fed to both inputs; 2: stereo), `out` frames * 2. `out` may be
 * `in` when in_channels is 2. AIR_INVALID_ARGUMENT for another channel count
 * or frames below 0. Real-time safe. */
AIR_DESIGNER_API int air_engine_process_interleaved(AirEngine* engine, const float* in, int32_t in_channels, float* out,
                                                    int32_t frames);

/* Back to silence with the current settings, at once (as after creation).
 * Real-time safe. */
AIR_DESIGNER_API int air_engine_reset(AirEngine* engine);

/* Bypassed (non-zero): the output crossfades to the input over 20 ms and
 * the network stops; back on, it starts again from silence with the latest
 * settings, faded in. Real-time safe. */
AIR_DESIGNER_API int air_engine_set_bypass(AirEngine* engine, int bypassed);

/* The tail rule: after the input ends, feed silence for at most this many
 * frames (the current settings' air_tail_max_frames()), then keep what
 * air_tail_length() says with air_engine_current()'s report. -1 for NULL. */
AIR_DESIGNER_API int32_t air_engine_tail_max_frames(const AirEngine* engine);

/* The block the kernel runs now (mid-move: where the move stands) and the
 * report of the latest accepted settings; either pointer may be NULL. */
AIR_DESIGNER_API int air_engine_current(const AirEngine* engine, MixerCoefficients* block, AirDesignReport* report);

/* Counts since creation: input samples replaced by silence (infinite, NaN
 * or beyond +-65536), and networks started again because their output was
 * not finite. Either pointer may be NULL. */
AIR_DESIGNER_API int air_engine_counts(const AirEngine* engine, int64_t* replaced_samples, int64_t* cleared_networks);

#ifdef __cplusplus
}
#endif

#endif
