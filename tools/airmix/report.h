// The measures of an impulse response as airmix prints them: beside what
// the settings asked for (`airmix ir`), on their own for a file
// (`airmix analyze`), and as one Markdown table over several responses
// (`airmix analyze --table`, which the comparison with other reverbs uses).
#pragma once

#include <string>
#include <vector>

#include "airhost/analysis.h"
#include "airhost/settings.h"

namespace airmix {

// "not measurable (why)" for a missing figure, else the value through `format`.
std::string figure_text(const air::host::Figure& f, const char* format);

// The settings' column beside the measures: what each setting asks of the
// response. Null `asked` prints the measures alone.
void print_measures(const air::host::ResponseMeasures& m, const air::host::Settings* asked);

struct Column {
    std::string name;
    air::host::ResponseMeasures measures;
    // False for a file that does not look like an impulse response: its
    // column shows its peak only, as plain `airmix analyze` gives its level
    // only, and "n/a" for every measure of a response.
    bool response = true;
};

// One row per measure, one column per response.
std::string measures_table(const std::vector<Column>& columns);

}  // namespace airmix
