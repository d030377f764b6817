// The three precision families: which type carries each value in flight.
//
// The network (kernel/network.h) names every value by its role; a family
// maps each role to the type whose arithmetic the family's instruction set
// performs. float is a single-precision operation, double an SSE2 double
// operation, long double a value held in an x87 register. A value narrows
// only through to_single / to_double, the rounding points of the family.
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
// exact; narrowing goes through the explicit rounding helpers.
template <class To, class From>
inline To as(From value) {
    if constexpr (sizeof(To) >= sizeof(From))
        return static_cast<To>(value);
    else if constexpr (sizeof(To) == sizeof(float))
        return to_single(value);
    else
        return to_double(value);
}

// Scalar SSE single operations, scalar SSE2 double operations.
struct Sse2Family {
    using Wide = double;          // sums, the input filter, the allpasses, the output stage
    using Single = float;         // products and sums the rules form in single precision
    using Cross = double;         // cross products of the two allpasses
    using FilterHistory = float;  // the input filter's output history
    using SendSource = float;     // the filter output the send multiplies
};

// x87 registers for the wide arithmetic, scalar SSE for the single
// operations, which here include the allpass cross products.
struct MixedFamily {
    using Wide = long double;
    using Single = float;
    using Cross = float;
    using FilterHistory = float;
    using SendSource = float;
};

// Everything in x87 registers; the filter's output history is held as double
// within a call and the send multiplies the unrounded register value.
struct X87Family {
    using Wide = long double;
    using Single = long double;
    using Cross = long double;
    using FilterHistory = double;
    using SendSource = long double;
};

}  // namespace air
