// The plugin's parameters as every DPF format numbers them: one per row of
// the settings table, in the table's order (the front's parameters,
// airplugin/controls.h), then the bypass. The DSP class and the GUI both
// take them from here.
#pragma once

#include <cstdint>

#include "airplugin/controls.h"

namespace air::dpf {

inline std::uint32_t bypass_parameter() { return plugin::setting_count(); }
inline std::uint32_t parameter_count() { return plugin::setting_count() + 1; }

}  // namespace air::dpf
