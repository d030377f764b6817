// The three precision families: which type carries each value in flight.
//
// The network (kernel/network.h) names every value by its role; a family
// maps each role to the type whose arithmetic the family's instruction set
// performs. float is a single-precision operation, double an SSE2 double
// operation, long double a value held in an x87 register. A value narrows
// only through to_single / to_double (numeric/rounding.h), the rounding
// points of the family. Pair<T> is the family's two-lane value of a role
// (numeric/lane_pair.h): the even and the odd slot of a frame pair at once.
#pragma once

#include "numeric/lane_pair.h"
#include "numeric/rounding.h"

namespace air {

// The lane pair of the SSE2 family: packed where the instruction set has
// packed arithmetic the libraries may use (x86-64), two scalars on 32-bit
// x86, whose libraries use scalar SSE and SSE2 operations only.
#if defined(__x86_64__)
template <class T>
using Sse2Pair = PackedPair<T>;
#else
template <class T>
using Sse2Pair = ScalarPair<T>;
#endif

// SSE single and SSE2 double operations: scalar on 32-bit x86, packed pairs
// on x86-64.
struct Sse2Family {
    using Wide = double;          // sums, the input filter, the allpasses, the output stage
    using Single = float;         // products and sums the rules form in single precision
    using Cross = double;         // cross products of the two allpasses
    using FilterHistory = float;  // the input filter's output history
    using SendSource = float;     // the filter output the send multiplies
    template <class T>
    using Pair = Sse2Pair<T>;
};

// x87 registers for the wide arithmetic, scalar SSE for the single
// operations, which here include the allpass cross products.
struct MixedFamily {
    using Wide = long double;
    using Single = float;
    using Cross = float;
    using FilterHistory = float;
    using SendSource = float;
    template <class T>
    using Pair = ScalarPair<T>;
};

// Everything in x87 registers; the filter's output history is held as double
// within a call and the send multiplies the unrounded register value.
struct X87Family {
    using Wide = long double;
    using Single = long double;
    using Cross = long double;
    using FilterHistory = double;
    using SendSource = long double;
    template <class T>
    using Pair = ScalarPair<T>;
};

}  // namespace air
