// airmix_docs FOLDER: writes airmix.1, airmix.bash and _airmix into FOLDER
// from the flag and command tables (docs.h); run by the build.
#include <cstdio>
#include <fstream>
#include <string>

#include "docs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: airmix_docs FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::pair<const char*, std::string> files[] = {
        {"airmix.1", airmix::man_page(AIRMIX_VERSION)},
        {"airmix.bash", airmix::bash_completion()},
        {"_airmix", airmix::zsh_completion()},
    };
    for (const auto& [name, text] : files) {
        std::ofstream f(folder + "/" + name, std::ios::binary);
        f << text;
        if (!f.flush()) {
            std::fprintf(stderr, "airmix_docs: cannot write %s/%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
