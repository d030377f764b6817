/*
 * The records a host shares with GuitarAirMixerProc, and the entry itself.
 *
 * Plain C: a host written in C or C++ includes this file as it is. Every
 * field is 32 bits wide and little-endian; on 32-bit x86 (Windows DLLs and
 * 32-bit Linux) the byte offsets below are part of the contract and are
 * checked at compile time. On x86-64 the records keep the same field order
 * with natural 8-byte pointers, so only MixerChannelBuffer (24 bytes) and
 * MixerDelayMemory (32 bytes) change size; MixerCoefficients and MixerState
 * contain no pointers and are identical on every target.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define GUITAR_AIR_CALL __cdecl
#else
#define GUITAR_AIR_CALL
#endif

#if defined(_WIN32)
#define GUITAR_AIR_EXPORT
#else
#define GUITAR_AIR_EXPORT __attribute__((visibility("default")))
#endif

/* One channel's sample buffer for one call. Frame n's sample lives at
 * samples + n * stride floats; the stride may be 0 or negative. */
typedef struct MixerChannelBuffer {
    float* samples;
    int32_t stride;
    uint32_t reserved_8;
    uint32_t reserved_12;
    uint32_t reserved_16;
} MixerChannelBuffer;

/* Every gain, weight and ring offset of the network, filled by the host.
 * Offsets count floats and must be even. The input filter stores half of
 * each effective weight, because the kernel doubles the filter sum. From
 * byte 84 on the tap area interleaves the offset of tap k+1 with the gain of
 * tap k. */
typedef struct MixerCoefficients {
    float input_b2; /* x[n-2] */
    float input_b0; /* x[n] */
    float input_b1; /* x[n-1] */
    float input_a2; /* y[n-2], subtracted */
    float input_a1; /* y[n-1], subtracted */
    uint32_t reserved_20;
    float send_gain_ch0; /* filtered channel 0 into the odd slot */
    float send_gain_ch1; /* filtered channel 1 into the even slot */

    int32_t inline1_offset; /* from the write pair */
    float inline1_b0;
    float inline1_b1;
    float inline1_a1;
    int32_t inline2_offset; /* from in-line filter 1's pair */
    float inline2_b0;
    float inline2_b1;
    float inline2_a1;

    int32_t coupled_ap_write_offset; /* secondary-ring write pair minus read pair */
    float coupled_ap_cross_gain;
    float coupled_ap_forward;
    float coupled_ap_feedback;

    int32_t tap_offset_1; /* from the allpass output pair */
    int32_t tap_offset_2; /* tap k from tap k-1 */
    float tap_gain_1;
    int32_t tap_offset_3;
    float tap_gain_2;
    int32_t tap_offset_4;
    float tap_gain_3;
    int32_t tap_offset_5;
    float tap_gain_4;
    int32_t tap_offset_6;
    float tap_gain_5;
    int32_t tap_offset_7;
    float tap_gain_6;
    int32_t tap_offset_8;
    float tap_gain_7;
    int32_t tap_offset_9;
    float tap_gain_8;
    int32_t tap_offset_10;
    float tap_gain_9;
    int32_t tap_offset_11;
    float tap_gain_10;
    int32_t tap_offset_12;
    float tap_gain_11;
    int32_t tap_offset_13;
    float tap_gain_12;
    int32_t tap_offset_14;
    float tap_gain_13;
    int32_t tap_offset_15;
    float tap_gain_14;
    int32_t tap_offset_16;
    float tap_gain_15;
    int32_t tap_offset_17;
    float tap_gain_16;
    int32_t tap_offset_18;
    float tap_gain_17;
    int32_t tap_offset_19;
    float tap_gain_18;
    int32_t tap_offset_20;
    float tap_gain_19;
    int32_t cross_tap_offset; /* from tap 20 */
    float tap_gain_20;

    float wet_sum_gain;
    int32_t out_ap_read_offset; /* from the cross-fed tap */
    float cross_tap_gain;
    int32_t out_ap_write_offset; /* from the output allpass's delayed pair */
    float out_ap_cross_gain;
    float out_ap_forward;
    float out_ap_feedback;

    float dry_0_to_0; /* input channel 0 to output channel 0 */
    float dry_0_to_1;
    float dry_1_to_0;
    float dry_1_to_1;
} MixerCoefficients;

/* What one instance carries from frame to frame and call to call. The input
 * filter's histories lie newest first for the inputs (x1, x2) and oldest
 * first for the outputs (y2, y1); the outputs are the doubled, rounded
 * filter outputs. Zero-filled, the block holds no past signal. */
typedef struct MixerState {
    float input_x1_ch0;
    float input_x2_ch0;
    float input_y2_ch0;
    float input_y1_ch0;
    uint32_t reserved_16;
    float input_x1_ch1;
    float input_x2_ch1;
    float input_y2_ch1;
    float input_y1_ch1;
    uint32_t reserved_36;
    uint32_t reserved_40;
    int32_t write_index; /* main-ring position of the latest send pair */
    float inline1_x1_even;
    float inline1_x1_odd;
    float inline2_x1_even;
    float inline2_x1_odd;
    uint32_t reserved_64;
    int32_t secondary_index; /* where the coupled allpass read last; output only */
} MixerState;

/* The two rings of one instance. The host allocates them at these sizes. */
enum { MIXER_MAIN_RING_FLOATS = 65536, MIXER_SECONDARY_RING_FLOATS = 4096 };

typedef struct MixerDelayMemory {
    float* main_ring;
    uint32_t reserved_4;
    uint32_t reserved_8;
    uint32_t reserved_12;
    float* secondary_ring;
} MixerDelayMemory;

/* The two records a host fills for every call, built without naming their
 * reserved fields (which stay 0), so that a C or C++ host compiles them
 * free of missing-initialiser warnings:
 *   MixerChannelBuffer in[2] = {mixer_channel_buffer(l, 1), mixer_channel_buffer(r, 1)}; */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define MIXER_RECORDS_INLINE static inline
#elif defined(__GNUC__)
#define MIXER_RECORDS_INLINE static __inline__
#elif defined(_MSC_VER)
#define MIXER_RECORDS_INLINE static __inline
#else
#define MIXER_RECORDS_INLINE static
#endif
MIXER_RECORDS_INLINE MixerChannelBuffer mixer_channel_buffer(float* samples, int32_t stride) {
    MixerChannelBuffer b;
    b.samples = samples;
    b.stride = stride;
    b.reserved_8 = 0;
    b.reserved_12 = 0;
    b.reserved_16 = 0;
    return b;
}
MIXER_RECORDS_INLINE MixerDelayMemory mixer_delay_memory(float* main_ring, float* secondary_ring) {
    MixerDelayMemory d;
    d.main_ring = main_ring;
    d.reserved_4 = 0;
    d.reserved_8 = 0;
    d.reserved_12 = 0;
    d.secondary_ring = secondary_ring;
    return d;
}

/* Processes frame_count frames of stereo audio when channel_count is 2; with
 * any other channel count only the frame count is reported. The frame count
 * is always written to *frame_count_out, the only report to the host. */
GUITAR_AIR_EXPORT void GUITAR_AIR_CALL GuitarAirMixerProc(const MixerChannelBuffer* inputs, uint32_t reserved_arg,
                                                          int32_t frame_count, const MixerChannelBuffer* outputs,
                                                          int32_t channel_count, int32_t* frame_count_out,
                                                          const MixerCoefficients* coefficients, MixerState* state,
                                                          const MixerDelayMemory* delay);

typedef void(GUITAR_AIR_CALL* GuitarAirMixerProcFn)(const MixerChannelBuffer*, uint32_t, int32_t,
                                                    const MixerChannelBuffer*, int32_t, int32_t*,
                                                    const MixerCoefficients*, MixerState*, const MixerDelayMemory*);

#ifdef __cplusplus
}
#endif

/* The layout is the contract with hosts built separately. Before C11 a
 * failed check is an array type of negative size, named after its line. */
#if defined(__cplusplus)
#define MIXER_RECORDS_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MIXER_RECORDS_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define MIXER_RECORDS_ASSERT_NAME2(line) mixer_records_check_##line
#define MIXER_RECORDS_ASSERT_NAME(line) MIXER_RECORDS_ASSERT_NAME2(line)
#define MIXER_RECORDS_ASSERT(cond, msg) typedef char MIXER_RECORDS_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif
#include <stddef.h>

MIXER_RECORDS_ASSERT(sizeof(MixerCoefficients) == 288, "MixerCoefficients is 288 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, send_gain_ch1) == 0x1C, "send gains");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, inline2_a1) == 0x3C, "in-line filters");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, coupled_ap_feedback) == 0x4C, "coupled allpass");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, tap_offset_2) == 0x54, "tap area start");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, tap_gain_1) == 0x58, "tap area start");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, tap_gain_19) == 0xE8, "tap area end");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, cross_tap_offset) == 0xEC, "tap area end");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, tap_gain_20) == 0xF0, "tap area end");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, out_ap_read_offset) == 0xF8, "output stage");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, out_ap_write_offset) == 0x100, "output stage");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, out_ap_feedback) == 0x10C, "output allpass");
MIXER_RECORDS_ASSERT(offsetof(MixerCoefficients, dry_1_to_1) == 0x11C, "dry matrix");

MIXER_RECORDS_ASSERT(sizeof(MixerState) == 72, "MixerState is 72 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerState, input_y1_ch0) == 12, "channel 0 history");
MIXER_RECORDS_ASSERT(offsetof(MixerState, input_x1_ch1) == 20, "channel 1 history");
MIXER_RECORDS_ASSERT(offsetof(MixerState, input_y1_ch1) == 32, "channel 1 history");
MIXER_RECORDS_ASSERT(offsetof(MixerState, write_index) == 44, "write index");
MIXER_RECORDS_ASSERT(offsetof(MixerState, inline2_x1_odd) == 60, "in-line histories");
MIXER_RECORDS_ASSERT(offsetof(MixerState, secondary_index) == 68, "secondary index");

#if defined(__i386__) || defined(_M_IX86)
MIXER_RECORDS_ASSERT(sizeof(MixerChannelBuffer) == 20, "MixerChannelBuffer is 20 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerChannelBuffer, stride) == 4, "stride");
MIXER_RECORDS_ASSERT(offsetof(MixerChannelBuffer, reserved_16) == 16, "channel buffer");
MIXER_RECORDS_ASSERT(sizeof(MixerDelayMemory) == 20, "MixerDelayMemory is 20 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerDelayMemory, secondary_ring) == 16, "secondary ring");
#elif defined(__x86_64__) || defined(_M_X64)
MIXER_RECORDS_ASSERT(sizeof(MixerChannelBuffer) == 24, "MixerChannelBuffer is 24 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerChannelBuffer, stride) == 8, "stride");
MIXER_RECORDS_ASSERT(sizeof(MixerDelayMemory) == 32, "MixerDelayMemory is 32 bytes");
MIXER_RECORDS_ASSERT(offsetof(MixerDelayMemory, secondary_ring) == 24, "secondary ring");
#endif
