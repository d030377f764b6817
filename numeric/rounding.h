// The rounding points of the precision families: every narrowing of a value
// in flight goes through to_single or to_double, and a value of one role
// becomes a value of another only through as().
#pragma once

namespace air {

// Rounds to single precision. The memory round trip makes the rounding
// happen here even where the compiler would otherwise keep an x87 value in
// a register at full width.
template <class T>
inline float to_single(T value) {
    float rounded = static_cast<float>(value);
    if constexpr (sizeof(T) > sizeof(double)) asm("" : "+m"(rounded));
    return rounded;
}

template <class T>
inline double to_double(T value) {
    double rounded = static_cast<double>(value);
    if constexpr (sizeof(T) > sizeof(double)) asm("" : "+m"(rounded));
    return rounded;
}

// Pins a value in an x87 register, so that the compiler cannot fold a
// widening into a later narrowing and do the narrowing with SSE.
template <class T>
inline T held(T value) {
    if constexpr (sizeof(T) > sizeof(double)) asm("" : "+t"(value));
    return value;
}

// Converts a value of one role to the type of another role. Widening is
// exact; narrowing goes through the explicit rounding helpers. Lane pairs
// (numeric/lane_pair.h) overload it lane by lane.
template <class To, class From>
inline To as(From value) {
    if constexpr (sizeof(To) >= sizeof(From))
        return static_cast<To>(value);
    else if constexpr (sizeof(To) == sizeof(float))
        return to_single(value);
    else
        return to_double(value);
}

}  // namespace air
