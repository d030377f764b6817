/*
 * A minimal host: an instance of the studio preset at the file's rate, on
 * the library chosen for this processor, renders a raw stereo file, the
 * ambience tail included, as `airmix render` does.
 *
 *   air_render IN.raw OUT.raw RATE [FRAME NAME=VALUE]...
 *
 * IN and OUT hold interleaved stereo frames of 32-bit floats (native byte
 * order, no header). Each FRAME NAME=VALUE changes a setting while the audio
 * runs, from that input frame on, as a host's control would: levels and
 * tone glide, the room crossfades. Plain C89.
 */
#include <GuitarAirMixer/engine.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { BLOCK_FRAMES = 4096, MAX_CHANGES = 16 };

/* A setting that changes at a frame of the input. */
typedef struct Change {
    long frame;
    char name[32];
    double value;
} Change;

static int fail(const char* what, const char* why) {
    fprintf(stderr, "air_render: %s: %s\n", what, why);
    return 1;
}

static int parse_change(const char* frame, const char* assignment, Change* out) {
    const char* equals = strchr(assignment, '=');
    size_t n;
    if (!equals) return 0;
    n = (size_t)(equals - assignment);
    if (n == 0 || n >= sizeof out->name) return 0;
    memcpy(out->name, assignment, n);
    out->name[n] = '\0';
    out->frame = atol(frame);
    out->value = atof(equals + 1);
    return 1;
}

int main(int argc, char** argv) {
    AirSettings settings;
    AirDesignReport report;
    AirEngine* engine = NULL;
    Change changes[MAX_CHANGES];
    int change_count = 0, next_change = 0;
    char error[512];
    static float in[BLOCK_FRAMES * 2], out[BLOCK_FRAMES * 2];
    float* tail;
    double rate;
    long input_frames = 0;
    size_t n;
    int32_t kept, tail_frames;
    int status, i;
    FILE* src;
    FILE* dst;

    if (argc < 4 || (argc - 4) % 2 != 0 || (argc - 4) / 2 > MAX_CHANGES) {
        fprintf(stderr, "usage: air_render IN.raw OUT.raw RATE [FRAME NAME=VALUE]...\n");
        return 2;
    }
    for (i = 4; i < argc; i += 2)
        if (!parse_change(argv[i], argv[i + 1], &changes[change_count++])) return fail(argv[i + 1], "not NAME=VALUE");
    rate = atof(argv[3]);
    air_preset_settings("studio", &settings);
    /* No entry given: the instance opens the library for this processor. */
    status = air_engine_create(rate, &settings, NULL, &engine, error, sizeof error);
    if (status != AIR_OK) return fail("instance", error);
    fprintf(stderr, "air_render %s\n", air_version());

    src = fopen(argv[1], "rb");
    if (!src) return fail(argv[1], "cannot be read");
    dst = fopen(argv[2], "wb");
    if (!dst) return fail(argv[2], "cannot be written");

    for (;;) {
        size_t want = BLOCK_FRAMES;
        while (next_change < change_count && changes[next_change].frame <= input_frames) {
            const Change* c = &changes[next_change++];
            status = air_set(&settings, c->name, c->value);
            if (status == AIR_OK) status = air_engine_set(engine, &settings, NULL);
            if (status != AIR_OK) return fail(c->name, air_status_text(status));
        }
        /* A block ends where the next change begins. */
        if (next_change < change_count && changes[next_change].frame - input_frames < (long)want)
            want = (size_t)(changes[next_change].frame - input_frames);
        n = fread(in, 2 * sizeof(float), want, src);
        if (n == 0) break;
        air_engine_process_interleaved(engine, in, 2, out, (int32_t)n);
        fwrite(out, 2 * sizeof(float), n, dst);
        input_frames += (long)n;
    }

    /* The tail: silence in for as long as the design's decay needs; keep
     * what is audible. */
    if (input_frames > 0) {
        tail_frames = air_engine_tail_max_frames(engine);
        tail = (float*)calloc(2 * (size_t)tail_frames, sizeof(float));
        if (!tail) return fail("tail", "out of memory");
        air_engine_process_interleaved(engine, tail, 2, tail, tail_frames);
        air_engine_current(engine, NULL, &report);
        kept = air_tail_length(tail, tail_frames, &report, rate);
        fwrite(tail, 2 * sizeof(float), (size_t)kept, dst);
        free(tail);
    }

    fclose(src);
    if (fclose(dst) != 0) return fail(argv[2], "cannot be written");
    air_engine_destroy(engine);
    return 0;
}
