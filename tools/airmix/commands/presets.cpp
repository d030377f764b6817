// airmix presets: the presets and the settings' ranges.
#include <cstdio>

#include "commands/commands.h"

namespace airmix {

using namespace air::host;

// Both listings walk setting_table(), so a new setting row appears in them without a change here.
int run_presets(const Options&) {
    std::printf("presets (the first is the default):\n");
    for (const auto& p : presets()) {
        std::printf("  %-11s %s\n             ", p.name, p.description);
        // Matches the 13 spaces printed before the first item; the wrap below must keep the two
        // equal.
        int col = 13;
        for (const auto& info : setting_table()) {
            if (info.is_switch) continue;  // presets leave the switches as they are
            const std::string item = std::string(info.name) + "=" + format_value(info, p.settings.*(info.field));
            // The two spaces after an item count too: at column 90 an item of 8 characters still
            // fits, one of 9 starts a new line.
            if (col + item.size() + 2 > 100) {
                std::printf("\n             ");
                col = 13;
            }
            std::printf("%s  ", item.c_str());
            col += static_cast<int>(item.size()) + 2;
        }
        std::printf("\n");
    }
    std::printf("\nsettings (change any with --set name=value):\n");
    for (const auto& info : setting_table()) {
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g %s%s", info.min, info.max, info.is_switch ? "(off/on)" : info.unit,
                      info.allows_off ? ", off" : "");
        // A setting of named values shows its default as the number and its name.
        const double default_value = Settings{}.*(info.field);
        std::string shown = format_value(info, default_value);
        // Replaces the formatted number, since a switch reads better as on or off.
        if (info.is_switch) shown = default_value != 0 ? "1 (on)" : "0 (off)";
        if (info.choices) {
            char number[16];
            std::snprintf(number, sizeof number, "%g", default_value);
            // The inner parentheses make a std::string first; number + " (" alone would add two
            // pointers and not compile. A default of 2 named x shows as "2 (x)".
            shown = number + (" (" + shown + ")");
        }
        std::printf("  %-10s %-18s default %-10s %s\n", info.name, range, shown.c_str(), info.help);
    }
    return 0;
}

}  // namespace airmix
