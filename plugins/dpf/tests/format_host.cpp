// The test host: one plugin binary of either format through the checks of
// format_checks.h, or the CLAP plugin's window.
//   dpf_format_host vst3|clap PLUGIN IN.raw OUT_DIR [NAME=VALUE...]
//   dpf_format_host gui PLUGIN.clap [EDITS]   (window_test.sh drives it)
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "formats.h"

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "gui") == 0) {
        try {
            return air::dpf::test::run_clap_gui(argv[2], argc == 4 ? std::atol(argv[3]) : 0);
        } catch (const std::exception& e) {
            std::cout << "FAILED: " << e.what() << "\n";
            return 1;
        }
    }
    if (argc < 5 || (std::strcmp(argv[1], "vst3") != 0 && std::strcmp(argv[1], "clap") != 0)) {
        std::cerr << "usage: dpf_format_host vst3|clap PLUGIN IN.raw OUT_DIR [NAME=VALUE...]\n"
                     "       dpf_format_host gui PLUGIN.clap [EDITS]\n";
        return 2;
    }
    try {
        auto format =
            std::strcmp(argv[1], "vst3") == 0 ? air::dpf::test::open_vst3(argv[2]) : air::dpf::test::open_clap(argv[2]);
        return air::dpf::test::run_checks(*format, argc - 2, argv + 2);
    } catch (const std::exception& e) {
        std::cout << "FAILED: " << e.what() << "\n";
        return 1;
    }
}
