/*
 * Expands the AIR_LIBRARY entries of library_table.inc into rows on the first call, dropping
 * exports; later calls return the same table.
 */
#include "airhost/library_table.h"

namespace air::host {

const std::vector<LibraryRow>& library_table() {
    static const std::vector<LibraryRow> rows = {
#define AddOffset true
#define NoOffset false
#define AIR_LIBRARY(gen, cls, family, environment, offset, exports) {gen, #cls, #family, #environment, offset},
#include "library_table.inc"
#undef AIR_LIBRARY
#undef AddOffset
#undef NoOffset
    };
    return rows;
}

}  // namespace air::host
