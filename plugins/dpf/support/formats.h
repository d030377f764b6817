// The plugin formats the test hosts and the benchmark load: each opens a
// plugin binary of its format (throwing std::runtime_error with the reason
// when it cannot) and offers it through format_checks.h's interface.
#pragma once

#include <memory>
#include <string>

#include "format_checks.h"

namespace air::dpf::test {

// PLUGIN.vst3/Contents/<arch>/<binary>
std::unique_ptr<Format> open_vst3(const std::string& path);
// PLUGIN.clap
std::unique_ptr<Format> open_clap(const std::string& path);

// The CLAP plugin's floating window (format_host's gui mode): shown,
// resized and closed when the driver asks, while audio runs, and at least
// `edits_wanted` parameter values from the window reaching the host; the
// exit status.
int run_clap_gui(const std::string& path, long edits_wanted);

}  // namespace air::dpf::test
