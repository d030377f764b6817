/*
 * The designer's C interface: from musical settings to the coefficient block
 * one library call takes, the checks a block must pass, and which library to
 * run on this processor.
 *
 * The product's sound is the instance's (engine.h): it runs an input
 * diffuser in front of the kernel, in fine quality (the default) a second
 * network beside the first, and glides from settings to settings; use it to
 * hear the ambience as the plugins and airmix make it. air_design() gives
 * the raw kernel's block, for a host that drives a library itself: one
 * network of eco quality and no input diffuser. Through one library call
 * per block it sounds as the instance with `quality` eco and `diffusion` 0
 * (which leave the diffuser and the second network out), bit for bit; with
 * any other diffusion the smear of the attacks into a cloud of echoes
 * before the ambience is missing.
 *
 * Plain C (C89 and later, and C++). Every function returns at once and
 * reports failure through its result; none keeps a pointer it is given.
 * air_design() is real-time safe: no allocation, lock, system call or
 * exception, in bounded time; a host may call it on its audio thread. The
 * other functions may allocate and open files.
 *
 * Typical use:
 *   AirSettings s;  MixerCoefficients c;  AirDesignReport r;  AirLibrary* lib;
 *   air_preset_settings("studio", &s);
 *   if (air_design(&s, 48000.0, &c, &r) != AIR_OK) ...;
 *   if (air_load_auto(&lib, NULL, error, sizeof error) != AIR_OK) ...;
 *   air_library_proc(lib)(inputs, 0, frames, outputs, 2, &done, &c, &state, &delay);
 */
#ifndef GUITAR_AIR_MIXER_DESIGNER_H
#define GUITAR_AIR_MIXER_DESIGNER_H

#include <stddef.h>
#include <stdint.h>

#include "mixer_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(AIR_DESIGNER_BUILD)
#define AIR_DESIGNER_API __declspec(dllexport)
#elif defined(AIR_DESIGNER_STATIC)
#define AIR_DESIGNER_API
#else
#define AIR_DESIGNER_API __declspec(dllimport)
#endif
#else
#define AIR_DESIGNER_API __attribute__((visibility("default")))
#endif

/* What a call did. */
typedef enum AirStatus {
    AIR_OK = 0,
    AIR_SETTING_OUT_OF_RANGE = 1, /* a setting is outside its range; see AirDesignReport.bad_setting */
    AIR_RATE_OUT_OF_RANGE = 2,    /* the sample rate is outside 8000 to 384000 Hz */
    AIR_UNKNOWN_PRESET = 3,
    AIR_NULL_POINTER = 4,       /* a pointer that must be given was NULL */
    AIR_BUFFER_TOO_SMALL = 5,   /* the text did not fit; what fits is written, cut at a line's end */
    AIR_INVALID_BLOCK = 6,      /* the coefficient block breaks a rule; the messages say which */
    AIR_LIBRARY_NOT_LOADED = 7, /* the library could not be opened; the message says why */
    AIR_UNKNOWN_SETTING = 8,
    AIR_OUT_OF_MEMORY = 9,
    AIR_INVALID_ARGUMENT = 10 /* a count or size outside what the call takes (engine.h says which) */
} AirStatus;

/* One plain sentence per status, in static storage. */
AIR_DESIGNER_API const char* air_status_text(int status);

/* The version of the designer and of the libraries it was built with:
 * "major.minor.patch". The major number is the libraries' soname version. */
AIR_DESIGNER_API const char* air_version(void);

/* The musical settings, in real units. The ranges are those of
 * air_setting_info(); wet_db and dry_db also take -HUGE_VAL (off). */
typedef struct AirSettings {
    /* Written by host/design/setting_table.py: edit the table there, then run it. */
    /* predelay, 0 to 100 ms: gap between the dry note and the first reflection */
    double pre_delay_ms;
    /* size, 1 to 30 m: room size: span and spacing of the early reflections (the decay sets the ambience's loop) */
    double size_m;
    /* decay, 0.2 to 5 s: time for the ambience to fall by 60 dB */
    double decay_s;
    /* diffusion, 0 to 100 %: 0 = distinct echoes, 100 = smooth wash */
    double diffusion_pct;
    /* damping, 1000 to 20000 Hz: above it the ambience dies at least twice as fast */
    double damping_hz;
    /* lowcut, 20 to 1000 Hz: input tone: low cut of what is sent into the ambience */
    double low_cut_hz;
    /* highcut, 1000 to 20000 Hz: input tone: high cut of what is sent into the ambience */
    double high_cut_hz;
    /* width, 0 to 100 %: stereo width of ambience and dry: 0 = mono, 100 = full */
    double width_pct;
    /* wet, -60 to 6 dB, or off: level of the ambience */
    double wet_db;
    /* dry, -60 to 6 dB, or off: level of the dry signal */
    double dry_db;
    /* trails: on bypass the input stops feeding the ambience and its tail rings out: 0 = off, 1 = on */
    double trails;
    /* quality: 0 = eco: one network; 1 = fine: two beside each other, a tail that repeats less, at twice the cost */
    double quality;
    /* End of what host/design/setting_table.py writes. */
} AirSettings;

/* One setting: its name (as airmix --set takes it), unit, range, whether
 * "off" is allowed, where it lives in AirSettings, one line of help,
 * whether it is a switch (0 off or 1 on, which presets leave as it is), and
 * for a setting of named values (quality) the names of min, min + 1, ...
 * max (NULL for any other). */
typedef struct AirSettingInfo {
    const char* name;
    const char* unit;
    double min;
    double max;
    int allows_off;
    size_t offset; /* byte offset of the field in AirSettings */
    const char* help;
    int is_switch;
    const char* const* choices;
} AirSettingInfo;

AIR_DESIGNER_API int32_t air_setting_count(void);
/* NULL outside 0 .. air_setting_count() - 1. */
AIR_DESIGNER_API const AirSettingInfo* air_setting_info(int32_t index);
/* The index of the setting called `name`, or -1. */
AIR_DESIGNER_API int32_t air_find_setting(const char* name);
/* Sets one field by name; AIR_UNKNOWN_SETTING or AIR_SETTING_OUT_OF_RANGE
 * leave `settings` unchanged. */
AIR_DESIGNER_API int air_set(AirSettings* settings, const char* name, double value);

/* The presets; the first is the default. */
AIR_DESIGNER_API int32_t air_preset_count(void);
AIR_DESIGNER_API const char* air_preset_name(int32_t index);        /* NULL outside the range */
AIR_DESIGNER_API const char* air_preset_description(int32_t index); /* NULL outside the range */
/* The default preset's settings. */
AIR_DESIGNER_API int air_default_settings(AirSettings* out);
AIR_DESIGNER_API int air_preset_settings(const char* name, AirSettings* out);

/* What the designer had to give up at this rate: bit flags in
 * AirDesignReport.notes, one sentence each from air_note_text(). */
enum {
    AIR_NOTE_DECAY_SHORTENED = 1u << 0,
    AIR_NOTE_PRE_DELAY_SHORTENED = 1u << 1,
    AIR_NOTE_SIZE_SHORTENED = 1u << 2,
    AIR_NOTE_REFLECTIONS_SHORTENED = 1u << 3
};
AIR_DESIGNER_API const char* air_note_text(uint32_t one_note);

/* The outcome of one design and figures of its layout, in frames unless the
 * name says otherwise. */
typedef struct AirDesignReport {
    int32_t status;      /* AirStatus */
    int32_t bad_setting; /* index of the first setting out of range, or -1 */
    uint32_t notes;      /* AIR_NOTE_* flags */
    int32_t pre_delay_frames;
    int32_t first_tap_frames; /* from the input to the earliest reflection */
    int32_t last_tap_frames;  /* from the input to the latest reflection */
    int32_t coupled_ap_delay;
    int32_t output_ap_delay;
    double decay_s; /* the decay the block was shaped for */
    double room_m;  /* the room size the reflections were laid out for */
} AirDesignReport;

/* Designs the raw kernel's block for `settings` at `sample_rate` Hz into
 * *out, which is written only when the result is AIR_OK. `report` may be
 * NULL. Real-time safe. One library call runs one network: the block is the
 * ambience of eco quality whatever `quality` says, without the input
 * diffuser whatever `diffusion` says (both run in the instance,
 * air_engine_create; see above). */
AIR_DESIGNER_API int air_design(const AirSettings* settings, double sample_rate, MixerCoefficients* out,
                                AirDesignReport* report);

/* Checks a block against every rule a stable, well-laid-out ambience keeps.
 * AIR_OK when it keeps them all, whatever the buffer (`messages`, when
 * there is room, gets the empty text); otherwise AIR_INVALID_BLOCK and one
 * sentence per problem in `messages`, each ending in '\n', the whole
 * terminated by '\0'. When that text does not fit in `capacity` bytes, the
 * lines that fit are written and the result is AIR_BUFFER_TOO_SMALL. When
 * `needed` is not NULL it receives the size the whole text takes, the '\0'
 * included (1 for a valid block). `messages` may be NULL when capacity is 0. */
AIR_DESIGNER_API int air_validate(const MixerCoefficients* block, char* messages, size_t capacity, size_t* needed);

/* Which library runs on this processor: SSE2 with two or more logical
 * processors -> gen3/GENERIC_MULTI_CORE; SSE2 on one -> gen3/PENTIUM4
 * (Intel), gen3/ATHLON4 (AMD), gen3/GENERIC; SSE without SSE2 ->
 * gen1/PENTIUM3, gen2/ATHLON4 (AMD); no SSE -> gen1/K6 (AMD family 5),
 * gen2/ATHLON (AMD), gen2/GENERIC. */
typedef struct AirLibraryChoice {
    int32_t generation;       /* 1, 2 or 3 */
    char processor_class[32]; /* "GENERIC_MULTI_CORE" */
    char name[40];            /* "gen3/GENERIC_MULTI_CORE" */
    char reason[256];         /* one sentence: which features led here */
} AirLibraryChoice;
AIR_DESIGNER_API int air_choose_library(AirLibraryChoice* out);

/* One opened library. */
typedef struct AirLibrary AirLibrary;

/* Opens gen<generation>/ of `folder`: libGuitarAirMixer_QX_<CLASS>.so on
 * Linux, GuitarAirMixer_QX_<CLASS>.dll on Windows. With `folder` NULL the
 * libraries are looked for beside the designer itself: in the folder that
 * holds the designer library (or the program or library the static
 * designer is linked into, wherever it was started from), then in its
 * ../lib and its parent, the first that has a gen<N> folder; that is lib/
 * of an installed tree on Linux, bin/ on Windows. On failure *out is NULL
 * and `error` (may be NULL) gets one sentence naming the file, the folder
 * and how that folder was chosen. */
AIR_DESIGNER_API int air_load_library(int32_t generation, const char* processor_class, const char* folder,
                                      AirLibrary** out, char* error, size_t capacity);
/* air_choose_library() and air_load_library() in one: the library for this
 * processor from `folder` (NULL: beside the designer, as above); `choice`
 * may be NULL. air_load_auto() is air_load_auto_from() with NULL. */
AIR_DESIGNER_API int air_load_auto_from(const char* folder, AirLibrary** out, AirLibraryChoice* choice, char* error,
                                        size_t capacity);
AIR_DESIGNER_API int air_load_auto(AirLibrary** out, AirLibraryChoice* choice, char* error, size_t capacity);
AIR_DESIGNER_API GuitarAirMixerProcFn air_library_proc(const AirLibrary* library);
AIR_DESIGNER_API const char* air_library_path(const AirLibrary* library);
/* Closes the library; NULL is allowed. */
AIR_DESIGNER_API void air_library_close(AirLibrary* library);

/* The ambience after the input ends, as airmix renders it: feed silence
 * after the last input frame, at most air_tail_max_frames() frames, into
 * `tail` (interleaved stereo), then air_tail_length() fades the last 10 ms
 * before that limit in place and returns how many frames to keep: up to the
 * last frame at or above -90 dBFS, found before the output has stayed below
 * it for the first-reflection time plus 100 ms. `frames` may be less than
 * the limit when the caller stopped early.
 *
 * The limit follows the design: the latest reflection, the time the
 * designed decay takes to fall by 120 dB (from full scale past -90 dBFS,
 * with room for the lowest octaves, which ring longer) and the quiet hold;
 * about 5 s for a decay of 2.4 s, 10.4 s for the longest decay and
 * pre-delay (2 million frames at 192 kHz, twice as many at 384 kHz). Both
 * take the report and the rate of the design; both return -1 for NULL
 * pointers, a report whose status is not AIR_OK, a report whose figures no
 * design has (a decay that is NaN, infinite or negative, reflection times
 * below 0 or the latest before the earliest, a limit beyond INT32_MAX
 * frames) or a rate outside 8000 to 384000 Hz. */
AIR_DESIGNER_API int32_t air_tail_max_frames(const AirDesignReport* report, double sample_rate);
AIR_DESIGNER_API int32_t air_tail_length(float* tail, int32_t frames, const AirDesignReport* report,
                                         double sample_rate);

#ifdef __cplusplus
}
#endif

#endif
