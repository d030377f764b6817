/*
 * Builds the table of libraries on the first call, one row per AIR_LIBRARY entry in the included
 * list.
 */
#include "airhost/library_table.h"

namespace air::host {

const std::vector<LibraryRow>& library_table() {
    static const std::vector<LibraryRow> rows = {
#define AIR_LIBRARY(gen, cls, family, environment, offset) {gen, #cls, #family, #environment, offset},
#include "host_library_table.inc"
#undef AIR_LIBRARY
    };
    return rows;
}

}  // namespace air::host
