// What DPF needs to know about the plugin at compile time: names, channel
// counts, the features it wants and the format-specific identifiers.
#pragma once

#define DISTRHO_PLUGIN_BRAND "GuitarAirMixer"
#define DISTRHO_PLUGIN_NAME "Guitar Air Mixer"
#define DISTRHO_PLUGIN_URI "urn:guitar-air-mixer:ambience"
#define DISTRHO_PLUGIN_CLAP_ID "guitar-air-mixer.ambience"

#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
// A guitar is a mono source: VST3 and CLAP hosts may also connect one
// channel, which then feeds both inputs.
#define DISTRHO_PLUGIN_ACCEPTS_MONO_INPUT 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
// The presets of the preset table, as the format's programs.
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
// No state of its own beyond the parameters, but CLAP offers state save
// and restore only with it.
#define DISTRHO_PLUGIN_WANT_STATE 1
// Programs with state are saved in full (DPF turns this on for them anyway,
// with a compiler warning when it is left unsaid).
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 760
#define DISTRHO_UI_DEFAULT_HEIGHT 440

#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Reverb|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "reverb", "stereo"
