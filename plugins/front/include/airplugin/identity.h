// What every plugin format says about the plugin and who makes it. The
// maker, addresses and licence page are the project's own; the domain is
// one reserved for examples, so no one else's name is used.
#pragma once

namespace air::plugin {

inline constexpr const char* k_name = "Guitar Air Mixer";
inline constexpr const char* k_short_description = "Stereo ambience for a guitar signal chain";
inline constexpr const char* k_description =
    "A stereo ambience for a guitar signal chain: early reflections, diffusion and a short tail.";
inline constexpr const char* k_maker = "Guitar Air Mixer developers";
inline constexpr const char* k_email = "developers@guitar-air-mixer.example";
inline constexpr const char* k_homepage = "https://guitar-air-mixer.example/";
inline constexpr const char* k_licence_uri = "https://guitar-air-mixer.example/licence";

}  // namespace air::plugin
