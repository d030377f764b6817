// The commands of airmix, one file each; commands.cpp declares them in the
// command table (cli.h).
#pragma once

#include "cli.h"

namespace airmix {

int run_render(const Options& o);
int run_demo(const Options& o);
int run_ir(const Options& o);
int run_analyze(const Options& o);
int run_presets(const Options& o);
int run_libraries(const Options& o);

}  // namespace airmix
