/*
 * Turns the library argument into an opened library, together with the name and the reason to show
 * for it. The word auto goes through processor detection and the table's choice; anything else is
 * first checked for a mistyped short name, then resolved to a path. Both routes end in load, which
 * rewords a failure only when the file is absent.
 */
#include "library_choice.h"

#include <unistd.h>

#include <vector>

#include "airhost/choice.h"
#include "airhost/library_table.h"
#include "cli.h"
#include "suggest.h"

namespace airmix {
namespace {

using namespace air::host;

Library load(const std::string& path, const std::string& name) {
    try {
        return Library(path);
    } catch (const LoadError& e) {
        // A file that exists but will not load keeps the loader's own message. So does a name that
        // is itself the path, since the library folder played no part in finding it.
        if (access(path.c_str(), F_OK) == 0 || name == path) throw;
        throw LoadError("library " + name + " not found: there is no " + path + " (library folder " + library_dir() +
                        ": " + library_dir_origin() + "); point --library-dir or " + k_library_dir_variable +
                        " at the folder that holds gen1/, gen2/ and gen3/");
    }
}

std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (const auto& row : library_table())
        names.push_back("gen" + std::to_string(row.generation) + "/" + row.processor_class);
    return names;
}

// A word that is no file and names no row: a mistyped short name
// ("gen3/PENTIUM", "PENTIUM4") rather than a path.
void check_short_name(const std::string& which) {
    if (access(which.c_str(), F_OK) == 0 || which.find(".so") != std::string::npos) return;
    const auto names = table_names();
    for (const auto& n : names)
        if (n == which) return;
    // Two or more slashes, or a leading dot or slash, mean a path. gen3/PENTIUM has one slash and
    // PENTIUM4 none, so find and rfind agree and both go on to the error.
    const bool looks_like_path = which.find('/') != which.rfind('/') || which[0] == '.' || which[0] == '/';
    if (looks_like_path) return;
    const std::string hint = did_you_mean(which, names);
    throw UsageError("unknown library '" + which + "'" +
                     (hint.empty() ? " (airmix libraries lists them; a library file is named by its path)" : hint));
}

}  // namespace

Chosen open_library(const std::string& which) {
    if (which == "auto") {
        const auto choice = choose_library(detect_cpu());
        return {load(library_path(choice.generation, choice.processor_class), choice.name()), choice.name(),
                choice.reason};
    }
    check_short_name(which);
    return {load(resolve_library(which), which), which, "chosen with --library"};
}

}  // namespace airmix
