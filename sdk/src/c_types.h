// Between the C interface's types and airhost's, for the designer's and the
// instance's C functions.
#pragma once

#include <bit>

#include "GuitarAirMixer/designer.h"
#include "airhost/design.h"
#include "airhost/settings.h"

namespace air::sdk {

// AirSettings and Settings are the same fields of doubles in the same order
// (designer.cpp checks it; the cast refuses types of different sizes).
inline host::Settings to_settings(const AirSettings& s) noexcept { return std::bit_cast<host::Settings>(s); }

// The C report of a design: the same figures, the bad setting by its index.
AirDesignReport c_report(const host::DesignReport& r) noexcept;

}  // namespace air::sdk
