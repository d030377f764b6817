// Between the C interface's types and airhost's, for the designer's and the
// instance's C functions.
#pragma once

#include <cstring>

#include "GuitarAirMixer/designer.h"
#include "airhost/design.h"
#include "airhost/settings.h"

namespace air::sdk {

// AirSettings and Settings are the same fields of doubles in the same order
// (designer.cpp checks it).
inline host::Settings to_settings(const AirSettings& s) noexcept {
    host::Settings out;
    std::memcpy(&out, &s, sizeof out);
    return out;
}

// The C report of a design: the same figures, the bad setting by its index.
AirDesignReport c_report(const host::DesignReport& r) noexcept;

}  // namespace air::sdk
