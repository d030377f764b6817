/*
 * A minimal host: designs the studio preset for the file's rate, loads the
 * library chosen for this processor and renders a raw stereo file through
 * it, ambience tail included, as `airmix render` does.
 *
 *   air_render IN.raw OUT.raw RATE
 *
 * IN and OUT hold interleaved stereo frames of 32-bit floats (native byte
 * order, no header). Plain C89.
 */
#include <GuitarAirMixer/designer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BLOCK_FRAMES = 4096 };

/* One instance: the state block and the two rings, zeroed. */
typedef struct Instance {
    MixerState state;
    MixerDelayMemory delay;
} Instance;

static int instance_open(Instance* instance) {
    memset(instance, 0, sizeof *instance);
    instance->delay.main_ring = (float*)calloc(MIXER_MAIN_RING_FLOATS, sizeof(float));
    instance->delay.secondary_ring = (float*)calloc(MIXER_SECONDARY_RING_FLOATS, sizeof(float));
    return instance->delay.main_ring && instance->delay.secondary_ring;
}

static void instance_close(Instance* instance) {
    free(instance->delay.main_ring);
    free(instance->delay.secondary_ring);
}

/* One call of the entry: `in` and `out` interleaved stereo; an input
 * stride of 0 reads the same sample in every frame (silence from one 0). */
static void process(GuitarAirMixerProcFn proc, const MixerCoefficients* c, Instance* instance, float* in,
                    int32_t in_stride, float* out, int32_t frames) {
    MixerChannelBuffer inputs[2], outputs[2];
    int32_t done = 0;
    memset(inputs, 0, sizeof inputs);
    memset(outputs, 0, sizeof outputs);
    inputs[0].samples = in;
    inputs[0].stride = in_stride;
    inputs[1].samples = in_stride ? in + 1 : in;
    inputs[1].stride = in_stride;
    outputs[0].samples = out;
    outputs[0].stride = 2;
    outputs[1].samples = out + 1;
    outputs[1].stride = 2;
    proc(inputs, 0, frames, outputs, 2, &done, c, &instance->state, &instance->delay);
}

static int fail(const char* what, const char* why) {
    fprintf(stderr, "air_render: %s: %s\n", what, why);
    return 1;
}

int main(int argc, char** argv) {
    AirSettings settings;
    AirDesignReport report;
    MixerCoefficients coefficients;
    AirLibraryChoice choice;
    AirLibrary* library = NULL;
    Instance instance;
    char error[512];
    static float in[BLOCK_FRAMES * 2], out[BLOCK_FRAMES * 2];
    float* tail;
    float silence = 0.0f;
    double rate;
    long input_frames = 0;
    size_t n;
    int32_t kept, tail_frames;
    int status;
    FILE* src;
    FILE* dst;

    if (argc != 4) {
        fprintf(stderr, "usage: air_render IN.raw OUT.raw RATE\n");
        return 2;
    }
    rate = atof(argv[3]);
    air_preset_settings("studio", &settings);
    status = air_design(&settings, rate, &coefficients, &report);
    if (status != AIR_OK) return fail("design", air_status_text(status));
    status = air_load_auto(&library, &choice, error, sizeof error);
    if (status != AIR_OK) return fail("library", error);
    fprintf(stderr, "air_render %s: %s (%s)\n", air_version(), choice.name, choice.reason);

    src = fopen(argv[1], "rb");
    if (!src) return fail(argv[1], "cannot be read");
    dst = fopen(argv[2], "wb");
    if (!dst) return fail(argv[2], "cannot be written");
    if (!instance_open(&instance)) return fail("instance", "out of memory");

    while ((n = fread(in, 2 * sizeof(float), BLOCK_FRAMES, src)) > 0) {
        process(air_library_proc(library), &coefficients, &instance, in, 2, out, (int32_t)n);
        fwrite(out, 2 * sizeof(float), n, dst);
        input_frames += (long)n;
    }

    /* The tail: silence in for as long as the design's decay needs; keep
     * what is audible. */
    if (input_frames > 0) {
        tail_frames = air_tail_max_frames(&report, rate);
        tail = (float*)malloc(2 * sizeof(float) * (size_t)tail_frames);
        if (!tail) return fail("tail", "out of memory");
        process(air_library_proc(library), &coefficients, &instance, &silence, 0, tail, tail_frames);
        kept = air_tail_length(tail, tail_frames, &report, rate);
        fwrite(tail, 2 * sizeof(float), (size_t)kept, dst);
        free(tail);
    }

    fclose(src);
    if (fclose(dst) != 0) return fail(argv[2], "cannot be written");
    instance_close(&instance);
    air_library_close(library);
    return 0;
}
