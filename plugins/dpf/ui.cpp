// The plugin's panel (NanoVG over OpenGL, the same on Linux and Windows):
// a header with the preset menu and the bypass, a picture of the designed
// ambience, and one knob per setting in its group's box, labelled with the
// setting's name and its value in its unit.
//
// The picture is the impulse response's level and its energy decay, from
// the host library's analysis, with the decay asked for as a line. It is
// computed on the GUI thread, after the settings have rested for a moment,
// never on the audio thread; the GUI shares nothing with the DSP but the
// parameters the host hands over, so opening, drawing or resizing it never
// holds the audio up.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "DistrhoUI.hpp"
#include "airhost/analysis.h"
#include "airhost/design.h"
#include "airplugin/controls.h"
#include "numeric/pi.h"

// Mirrors the host's parameters in values_ and turns mouse input into edits of both that copy and
// the host. The boxes are laid out once, in panel units; drawing scales by zoom() and mouse
// positions are divided by it, so what is seen and what is hit agree at any window size. Each
// change of a setting, from the host or the mouse, moves a deadline forward, and uiIdle() computes
// the impulse response curves once it has passed. Drawing only reads the stored state, so every
// handler that alters something visible asks for a repaint.
START_NAMESPACE_DISTRHO

namespace {

using air::host::SettingInfo;

// The panel is laid out in these units and scaled to the window.
constexpr float k_width = DISTRHO_UI_DEFAULT_WIDTH;
constexpr float k_height = DISTRHO_UI_DEFAULT_HEIGHT;
constexpr float k_header = 52;
// The picture starts 12 below the 52-high header and ends at 242, which leaves the same 12 before
// the groups at 254. A change to one of these has to be carried to the others by hand.
constexpr float k_picture_top = 64, k_picture_height = 178;
constexpr float k_groups_top = 254;
constexpr float k_margin = 12;
constexpr float k_knob_radius = 26;
// A full turn of a knob per 240 units of vertical drag; Shift for fine.
constexpr float k_drag_span = 240;
// The picture waits this long after the last move, so that a drag
// recomputes it once it rests, not on every step.
constexpr double k_picture_rest_s = 0.08;

const Color k_background(24, 27, 33);
const Color k_panel(34, 38, 46);
const Color k_panel_edge(52, 58, 70);
const Color k_text(226, 230, 236);
const Color k_dim(140, 148, 160);
const Color k_accent(86, 196, 205);
const Color k_warm(240, 170, 80);
const Color k_track(60, 66, 78);

double now_s() {
    using namespace std::chrono;
    // A steady clock, so a correction of the system time can neither hold back a due picture nor
    // bring it forward.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Knob position 0..1 for a value: on a ratio scale where the host draws
// the parameter logarithmically.
double position_of(const SettingInfo& info, double value) {
    // NaN would pass through std::clamp unchanged and end up in the knob's angles. Anything
    // non-finite goes to the start of the sweep, plus infinity included.
    if (!std::isfinite(value)) return 0;
    const double v = std::clamp(value, info.min, info.max);
    // Equal ratios take equal travel: on a range of 20 to 2000, the value 200 gives log(10) /
    // log(100) = 0.5. This needs a minimum above zero.
    if (air::plugin::heard_logarithmically(info)) return std::log(v / info.min) / std::log(info.max / info.min);
    return (v - info.min) / (info.max - info.min);
}

// The inverse of position_of() for continuous settings; switches and choices snap to a value they
// can hold. Positions outside 0..1 are clamped here, so callers may add a drag or wheel offset
// without checking it.
double value_at(const SettingInfo& info, double position) {
    const double p = std::clamp(position, 0.0, 1.0);
    if (info.is_switch) return p >= 0.5 ? info.max : info.min;
    if (air::plugin::heard_logarithmically(info)) return info.min * std::pow(info.max / info.min, p);
    const double v = info.min + p * (info.max - info.min);
    // Choices are whole numbers: on a range of 0 to 3, position 0.4 gives 1.2 and becomes 1.
    return info.choices ? std::nearbyint(v) : v;
}

// The order of the tests matters: a switch, an "off" at the minimum and a named choice each return
// before the unit is looked at. A choice without a name falls through and is printed as a number.
std::string value_text(const SettingInfo& info, float value) {
    char buf[32];
    const std::string unit = info.unit;
    if (info.is_switch) return value > 0 ? "on" : "off";
    if (info.allows_off && value <= info.min) return "off";
    if (info.choices)
        if (const char* name =
                air::host::choice_name(info, std::nearbyint(std::clamp(double(value), info.min, info.max))))
            return name;
    // 2500 is printed as "2.5 kHz" and 440 as "440 Hz". Decibels carry their sign, so 3 becomes
    // "+3.0 dB".
    if (unit == "Hz" && value >= 1000)
        std::snprintf(buf, sizeof buf, "%.1f kHz", value / 1000.0);
    else if (unit == "Hz" || unit == "%" || unit == "ms")
        std::snprintf(buf, sizeof buf, "%.0f %s", value, info.unit);
    else if (unit == "s")
        std::snprintf(buf, sizeof buf, "%.2f s", value);
    else if (unit == "dB")
        std::snprintf(buf, sizeof buf, "%+.1f dB", value);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", value, info.unit);
    return buf;
}

struct Box {
    float x, y, w, h;
    // The right and bottom edges are excluded, so a point on the edge shared by two neighbouring
    // knobs or menu rows belongs to just one of them.
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// One index serves for the setting table, values_, knobs_ and the host's parameter numbers, so all
// of them must keep the table's order. The bypass has its own parameter index and is held apart in
// bypassed_.
class AmbienceUI : public UI {
public:
    AmbienceUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT) {
        // The window can shrink to two thirds of its default size, and the last argument keeps its
        // proportions while it is resized.
        setGeometryConstraints(DISTRHO_UI_DEFAULT_WIDTH * 2 / 3, DISTRHO_UI_DEFAULT_HEIGHT * 2 / 3, true);
        // Loads DPF's built-in DejaVu Sans, which label() selects by name; without it no text
        // would be drawn.
        loadSharedResources();
        const air::host::Settings defaults;
        const auto table = air::host::setting_table();
        // The defaults stand in until the host reports its own values through parameterChanged().
        // They are stored as parameter values, not as raw settings, since that is what the host
        // sends and expects.
        values_.resize(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            values_[i] = air::plugin::parameter_from_setting(table[i], defaults.*(table[i].field));
        layout();
        // Zero is a time already past, so the first uiIdle() computes the picture unless a change
        // has set a later deadline before it.
        picture_due_ = 0;
    }

protected:
    // Takes a value from the host and does not send it back, unlike set_setting(). An index that
    // is neither the bypass nor a setting changes nothing.
    void parameterChanged(uint32_t index, float value) override {
        if (index == air::plugin::bypass_parameter()) {
            bypassed_ = value > 0.5f;
        } else if (index < values_.size()) {
            values_[index] = value;
            // Only settings make the picture stale; the bypass branch leaves it alone, as the
            // design does not depend on it.
            settings_moved();
        }
        repaint();
    }

    // The menu names the preset whose settings the parameters hold, so a
    // host's program change, a restored state and the menu agree.
    void programLoaded(uint32_t) override { repaint(); }

    // No state key is read here; the values shown arrive through parameterChanged().
    void stateChanged(const char*, const char*) override {}

    // The picture is designed and rendered at the host's rate, so a new rate makes it stale even
    // with the same settings.
    void sampleRateChanged(double) override { settings_moved(); }

    void uiIdle() override {
        // A negative deadline means that nothing is waiting, and this cheap test is all that most
        // idle calls cost.
        if (picture_due_ >= 0 && now_s() >= picture_due_) {
            compute_picture();
            picture_due_ = -1;
            repaint();
        }
    }

    void onNanoDisplay() override {
        const float s = zoom();
        // Paired with restore() at the end, so the scale does not leak out of this frame.
        save();
        scale(s, s);
        beginPath();
        rect(0, 0, k_width, k_height);
        fillColor(k_background);
        fill();
        draw_header();
        draw_picture();
        for (std::uint32_t g = 0; g < group_boxes_.size(); ++g) draw_group(g);
        for (std::size_t i = 0; i < knobs_.size(); ++i) draw_knob(i);
        // Drawn last because the open menu hangs over the picture and the knobs.
        if (menu_open_) draw_menu();
        restore();
    }

    bool onMouse(const MouseEvent& ev) override {
        const float s = zoom();
        // From window pixels to panel units, the reverse of the scale() in onNanoDisplay(); all
        // the boxes are kept in panel units.
        const float x = static_cast<float>(ev.pos.getX()) / s, y = static_cast<float>(ev.pos.getY()) / s;
        if (ev.button != 1) return false;
        if (!ev.press) {
            // Closes the edit that the press on a knob opened. This comes before any hit test, so
            // a drag released outside its knob still ends, and the host is not left with an open
            // edit.
            if (dragging_ >= 0) editParameter(static_cast<uint32_t>(dragging_), false);
            dragging_ = -1;
            return true;
        }
        if (menu_open_) {
            // An open menu takes every left press: one on a row applies that preset, one elsewhere
            // merely closes the menu and does not reach the control beneath.
            menu_open_ = false;
            for (std::size_t p = 0; p < menu_items_.size(); ++p)
                if (menu_items_[p].contains(x, y)) apply_preset(p);
            repaint();
            return true;
        }
        if (preset_box_.contains(x, y)) {
            menu_open_ = true;
            repaint();
            return true;
        }
        if (bypass_box_.contains(x, y)) {
            bypassed_ = !bypassed_;
            const uint32_t index = air::plugin::bypass_parameter();
            // The host gets a complete edit, begin, value and end, as a click has no later release
            // to close it.
            editParameter(index, true);
            setParameterValue(index, bypassed_ ? 1.0f : 0.0f);
            editParameter(index, false);
            repaint();
            return true;
        }
        for (std::size_t i = 0; i < knobs_.size(); ++i) {
            if (!knobs_[i].contains(x, y)) continue;
            const auto& info = air::host::setting_table()[i];
            // Switches return before the double-click and drag code, so they never open an edit
            // that waits for a release, and two quick clicks turn them over twice.
            if (info.is_switch) {
                // A click turns a switch over.
                set_setting(i, static_cast<float>(values_[i] > 0 ? info.min : info.max), true);
                return true;
            }
            // A second click within 300 ms puts the setting back to its default.
            if (static_cast<int>(i) == last_click_ && ev.time - last_click_time_ < 300) {
                const air::host::Settings defaults;
                set_setting(i, air::plugin::parameter_from_setting(info, defaults.*(info.field)), true);
                // Forgets the click, so a third quick one counts as a first click and starts a
                // drag instead of resetting again.
                last_click_ = -1;
                return true;
            }
            last_click_ = static_cast<int>(i);
            // Times are unsigned milliseconds, so the difference taken on the next click stays
            // right even when the counter wraps.
            last_click_time_ = ev.time;
            dragging_ = static_cast<int>(i);
            drag_from_y_ = y;
            // The drag is measured from this position and height for as long as it lasts, not from
            // one motion event to the next.
            drag_from_position_ = position_of(info, values_[i]);
            // Opens an edit that stays open over all the motion events; the release closes it, so
            // the host can treat the whole drag as one gesture.
            editParameter(static_cast<uint32_t>(i), true);
            return true;
        }
        return false;
    }

    bool onMotion(const MotionEvent& ev) override {
        if (dragging_ < 0) return false;
        const float y = static_cast<float>(ev.pos.getY()) / zoom();
        const float span = (ev.mod & kModifierShift) ? k_drag_span * 8 : k_drag_span;
        const auto& info = air::host::setting_table()[static_cast<std::size_t>(dragging_)];
        // Window y grows downwards, so moving up raises the value: 60 units up from 0.5 gives 0.5
        // + 60 / 240 = 0.75, or about 0.53 with Shift. Because the unrounded position is rebuilt
        // from the start each time, the rounding of choices does not add up over a slow drag.
        const double position = drag_from_position_ + (drag_from_y_ - y) / span;
        // Passes false because the press has already opened the edit.
        set_setting(static_cast<std::size_t>(dragging_), static_cast<float>(value_at(info, position)), false);
        return true;
    }

    bool onScroll(const ScrollEvent& ev) override {
        const float s = zoom();
        const float x = static_cast<float>(ev.pos.getX()) / s, y = static_cast<float>(ev.pos.getY()) / s;
        for (std::size_t i = 0; i < knobs_.size(); ++i) {
            if (!knobs_[i].contains(x, y)) continue;
            const auto& info = air::host::setting_table()[i];
            // A wheel delta of 1 moves a linear setting from 0 to 100 by 2, or by 0.2 with Shift.
            const double step = (ev.mod & kModifierShift) ? 0.002 : 0.02;
            const double position = position_of(info, values_[i]) + step * ev.delta.getY();
            set_setting(i, static_cast<float>(value_at(info, position)), true);
            return true;
        }
        return false;
    }

private:
    float zoom() const {
        // The smaller ratio, so the whole panel fits: a window at twice the default width but the
        // default height still gives 1.
        return std::min(static_cast<float>(getWidth()) / k_width, static_cast<float>(getHeight()) / k_height);
    }

    // Boxes of the groups in the table's order, widths by their knob count.
    void layout() {
        const auto table = air::host::setting_table();
        const std::uint32_t groups = air::plugin::group_count();
        std::vector<int> count(groups, 0);
        for (const auto& info : table) ++count[air::plugin::group_of(info)];
        // Takes off the margins, one before each group and one after the last, and shares the rest
        // equally among the knobs. For a panel 1000 wide with 3 groups and 10 knobs, a slot is
        // (1000 - 48) / 10 = 95.2, and boxes and margins add up to 1000 again.
        const float slot = (k_width - k_margin * (groups + 1)) / static_cast<float>(table.size());
        float x = k_margin;
        group_boxes_.clear();
        for (std::uint32_t g = 0; g < groups; ++g) {
            group_boxes_.push_back({x, k_groups_top, slot * count[g], k_height - k_groups_top - k_margin});
            x += slot * count[g] + k_margin;
        }
        // Counts the knobs already placed in each group, so the settings of one group need not
        // stand side by side in the table.
        std::vector<int> placed(groups, 0);
        knobs_.clear();
        for (const auto& info : table) {
            const std::uint32_t g = air::plugin::group_of(info);
            const Box& box = group_boxes_[g];
            // The half puts the knob in the middle of its slot: the first is centred at 0.5 slots
            // from the box's left edge, the second at 1.5.
            const float cx = box.x + slot * (static_cast<float>(placed[g]++) + 0.5f);
            // Name, knob and value below the group's title.
            knobs_.push_back({cx - slot / 2, box.y + 32, slot, 2 * k_knob_radius + 66});
        }
        // Both boxes are placed from the right edge: the bypass ends 12 short of it, and the
        // preset box ends 12 short of the bypass.
        preset_box_ = {k_width - 370, 12, 220, 28};
        bypass_box_ = {k_width - 138, 12, 126, 28};
        menu_items_.clear();
        // One row per preset, in the order of presets(), so a row's index is the preset's index.
        // The first row starts 4 below the preset box.
        for (std::size_t p = 0; p < air::host::presets().size(); ++p)
            menu_items_.push_back({preset_box_.x, preset_box_.y + 32 + 26 * static_cast<float>(p), preset_box_.w, 26});
    }

    // The way settings changed by the mouse reach the host. With whole_edit the value is wrapped
    // in its own begin and end; a drag passes false, since its edit is already open and a second
    // begin would nest in it.
    void set_setting(std::size_t i, float value, bool whole_edit) {
        if (whole_edit) editParameter(static_cast<uint32_t>(i), true);
        values_[i] = value;
        setParameterValue(static_cast<uint32_t>(i), value);
        if (whole_edit) editParameter(static_cast<uint32_t>(i), false);
        settings_moved();
        repaint();
    }

    // The preset whose every setting the parameters hold, or -1.
    int matching_preset() const {
        // Switches are left out, as apply_preset() does not touch them either. The comparison is
        // exact, which works because both sides go through parameter_from_setting(); the slightest
        // move of another setting turns the name to "custom". If two presets hold the same values,
        // the first is named.
        const auto presets = air::host::presets();
        const auto table = air::host::setting_table();
        for (std::size_t p = 0; p < presets.size(); ++p) {
            bool same = true;
            for (std::size_t i = 0; i < table.size() && same; ++i)
                same = table[i].is_switch || values_[i] == air::plugin::parameter_from_setting(
                                                               table[i], presets[p].settings.*(table[i].field));
            if (same) return static_cast<int>(p);
        }
        return -1;
    }

    // Every setting of the preset, as edits the host records.
    void apply_preset(std::size_t p) {
        const auto& preset = air::host::presets()[p];
        const auto table = air::host::setting_table();
        // Each setting becomes a separate edit. Each also moves the picture's deadline, so the
        // whole preset costs one computation, not one per setting.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (!table[i].is_switch)
                set_setting(i, air::plugin::parameter_from_setting(table[i], preset.settings.*(table[i].field)), true);
    }

    // Replaces the earlier deadline and does not queue a second one.
    void settings_moved() { picture_due_ = now_s() + k_picture_rest_s; }

    // The ambience alone (dry off) for a centred impulse, at the host's
    // rate: its level in 5 ms steps and its energy decay, in dB.
    void compute_picture() {
        air::host::Settings s = air::plugin::settings_from_parameters(values_.data());
        // Minus infinity dB is a gain of zero. With the dry sound left in, the impulse itself
        // would enter the curve and could set the level that the rest is drawn against.
        s.dry_db = -INFINITY;
        decay_s_ = s.decay_s;
        // Falls back to 48000 when no usable rate is reported, since the frame count and the step
        // length both depend on it.
        const double rate = getSampleRate() > 0 ? getSampleRate() : 48000.0;
        // Room for the decay and some tail: 0.6 s with 20 ms of pre-delay gives 0.84 + 0.02 = 0.86
        // s. The limits keep short settings readable and bound the work, so a 5 s decay is shown
        // for 4 s.
        span_s_ = std::clamp(1.4 * s.decay_s + s.pre_delay_ms / 1000.0, 0.5, 4.0);
        air::host::Blocks blocks;
        const air::host::DesignReport report = air::host::design_into(s, rate, blocks);
        // Emptied before the status is checked, so a failed design leaves no curves of older
        // settings behind.
        level_db_.clear();
        decay_db_.clear();
        if (report.status != air::host::DesignStatus::ok) return;
        const int frames = static_cast<int>(span_s_ * rate);
        // Every block as the DSP runs it: the input diffuser, and in fine
        // quality the second network beside the first.
        const auto ir = air::host::impulse_response(&GuitarAirMixerProc, blocks, frames);
        const auto edc = air::host::energy_decay_db(ir);
        // At 44100 Hz this is 220 frames. The minimum of 1 keeps the loop below advancing at very
        // low rates.
        const int step = std::max(1, static_cast<int>(0.005 * rate));
        // Only full steps are measured; the few frames left at the end are dropped.
        for (int at = 0; at + step <= frames; at += step) {
            double energy = 0;
            for (int i = at; i < at + step; ++i)
                energy += double(ir.left[i]) * ir.left[i] + double(ir.right[i]) * ir.right[i];
            // The mean square over both channels, hence the 2, and 10 rather than 20 times the
            // logarithm because it is already a power. The lower bound turns digital silence into
            // -300 dB instead of minus infinity.
            level_db_.push_back(10 * std::log10(std::max(energy / (2 * step), 1e-30)));
            // Taken at the start of the step, while the level covers all of it; draw_picture()
            // places the two curves accordingly.
            decay_db_.push_back(edc[static_cast<std::size_t>(at)]);
        }
        // The level relative to its loudest step, so that the picture shows
        // the shape whatever the wet level; nothing when the ambience is off.
        const double top = level_db_.empty() ? -300 : *std::max_element(level_db_.begin(), level_db_.end());
        // Silent steps sit at -300 dB, so a peak below -200 means there is nothing to show.
        // Without this, the shift below would lift silence to 0 dB and draw it as a full area.
        if (top < -200) {
            level_db_.clear();
            decay_db_.clear();
            return;
        }
        for (auto& v : level_db_) v -= top;
    }

    void label(float x, float y, float size, const Color& color, int align, const char* text) {
        fontFace(NANOVG_DEJAVU_SANS_TTF);
        fontSize(size);
        fillColor(color);
        textAlign(align);
        // The parameter named text hides the drawing method of the same name, so this-> is needed.
        // The null end pointer means up to the terminating zero.
        this->text(x, y, text, nullptr);
    }

    void draw_header() {
        beginPath();
        rect(0, 0, k_width, k_header);
        fillPaint(linearGradient(0, 0, 0, k_header, Color(40, 45, 55), Color(30, 34, 41)));
        fill();
        label(k_margin + 2, k_header / 2, 20, k_text, ALIGN_LEFT | ALIGN_MIDDLE, "GUITAR AIR MIXER");
        label(k_margin + 206, k_header / 2 + 1, 12, k_dim, ALIGN_LEFT | ALIGN_MIDDLE, "stereo ambience");

        beginPath();
        roundedRect(preset_box_.x, preset_box_.y, preset_box_.w, preset_box_.h, 5);
        fillColor(k_panel);
        fill();
        strokeColor(k_panel_edge);
        strokeWidth(1);
        stroke();
        const auto presets = air::host::presets();
        const int current = matching_preset();
        // The index is -1 when no preset matches, so it must be tested before it is used.
        const std::string name = current >= 0 ? presets[static_cast<std::size_t>(current)].name : "custom";
        label(preset_box_.x + 10, preset_box_.y + preset_box_.h / 2, 13, k_dim, ALIGN_LEFT | ALIGN_MIDDLE, "Preset");
        label(preset_box_.x + 62, preset_box_.y + preset_box_.h / 2, 14, k_text, ALIGN_LEFT | ALIGN_MIDDLE,
              name.c_str());
        // The menu's arrow.
        const float ax = preset_box_.x + preset_box_.w - 18, ay = preset_box_.y + preset_box_.h / 2;
        beginPath();
        moveTo(ax - 5, ay - 3);
        lineTo(ax + 5, ay - 3);
        lineTo(ax, ay + 4);
        closePath();
        fillColor(k_accent);
        fill();

        beginPath();
        roundedRect(bypass_box_.x, bypass_box_.y, bypass_box_.w, bypass_box_.h, 5);
        fillColor(bypassed_ ? Color(90, 60, 40) : Color(34, 70, 74));
        fill();
        strokeColor(bypassed_ ? k_warm : k_accent);
        stroke();
        label(bypass_box_.x + bypass_box_.w / 2, bypass_box_.y + bypass_box_.h / 2, 13, bypassed_ ? k_warm : k_accent,
              ALIGN_CENTER | ALIGN_MIDDLE, bypassed_ ? "BYPASSED" : "ACTIVE");
    }

    void draw_picture() {
        const Box b{k_margin, k_picture_top, k_width - 2 * k_margin, k_picture_height};
        beginPath();
        roundedRect(b.x, b.y, b.w, b.h, 6);
        fillColor(Color(18, 20, 25));
        fill();
        strokeColor(k_panel_edge);
        strokeWidth(1);
        stroke();
        const float left = b.x + 40, right = b.x + b.w - 12, top = b.y + 26, bottom = b.y + b.h - 22;
        constexpr double k_floor_db = -72;
        // 0 dB lies at the top and the floor at the bottom, so -36 gives 0.5 and lands halfway.
        // Levels outside the range are held at the edge, which keeps the curves inside the plot.
        const auto y_of = [&](double db) {
            return top + static_cast<float>(std::clamp(db / k_floor_db, 0.0, 1.0)) * (bottom - top);
        };
        const auto x_of = [&](double t) { return left + static_cast<float>(t / span_s_) * (right - left); };
        // The grid: every 12 dB, and the time in steps a reader counts.
        for (int db = 0; db >= -72; db -= 12) {
            beginPath();
            moveTo(left, y_of(db));
            lineTo(right, y_of(db));
            strokeColor(Color(38, 42, 50));
            stroke();
            char t[16];
            std::snprintf(t, sizeof t, "%d", db);
            label(left - 6, y_of(db), 10, k_dim, ALIGN_RIGHT | ALIGN_MIDDLE, t);
        }
        // Keeps the labels apart: a span of 0.86 s is marked every 0.1 s, 1.5 s every 0.25 s and 3
        // s every 0.5 s.
        const double tick = span_s_ > 2 ? 0.5 : span_s_ > 1 ? 0.25 : 0.1;
        // The small allowance keeps the last tick when repeated addition lands just above the
        // span.
        for (double t = 0; t <= span_s_ + 1e-9; t += tick) {
            char text[16];
            std::snprintf(text, sizeof text, t < 1 ? "%.0f ms" : "%.2g s", t < 1 ? t * 1000 : t);
            label(x_of(t), bottom + 11, 10, k_dim, ALIGN_CENTER | ALIGN_MIDDLE, text);
        }
        label(left, b.y + 13, 11, k_dim, ALIGN_LEFT | ALIGN_MIDDLE, "AMBIENCE  impulse response level (dB)");
        label(right, b.y + 13, 11, k_text, ALIGN_RIGHT | ALIGN_MIDDLE, "energy decay");
        label(right - 90, b.y + 13, 11, k_warm, ALIGN_RIGHT | ALIGN_MIDDLE, "decay asked for");
        // Leaving here also keeps the division by the number of steps below from meeting zero.
        if (level_db_.empty()) {
            label((left + right) / 2, (top + bottom) / 2, 14, k_dim, ALIGN_CENTER | ALIGN_MIDDLE, "ambience off");
            return;
        }
        // Derived from the span and not taken as 5 ms, so the curves fill the width although the
        // step was rounded to whole frames.
        const double step_s = span_s_ / static_cast<double>(level_db_.size());
        // The level as a filled area.
        beginPath();
        // The outline starts and ends on the floor to close the area, and each level stands at the
        // middle of its step.
        moveTo(left, bottom);
        for (std::size_t i = 0; i < level_db_.size(); ++i) lineTo(x_of((i + 0.5) * step_s), y_of(level_db_[i]));
        lineTo(x_of(level_db_.size() * step_s), bottom);
        closePath();
        fillPaint(linearGradient(0, top, 0, bottom, Color(86, 196, 205, 0.75f), Color(86, 196, 205, 0.08f)));
        fill();
        // The energy decay as measured.
        beginPath();
        for (std::size_t i = 0; i < decay_db_.size(); ++i) {
            const float x = x_of(i * step_s), y = y_of(decay_db_[i]);
            if (i == 0)
                moveTo(x, y);
            else
                lineTo(x, y);
        }
        strokeColor(k_text);
        strokeWidth(1.5f);
        stroke();
        // The decay asked for: 60 dB down at the decay time.
        beginPath();
        moveTo(x_of(0), y_of(0));
        // A decay of 0.6 s runs to 0.72 s and -72 dB, exactly the floor of the plot. With 5 s the
        // 4 s span ends it first, at -48 dB.
        lineTo(x_of(std::min(span_s_, decay_s_ * 1.2)), y_of(-60 * std::min(span_s_, decay_s_ * 1.2) / decay_s_));
        strokeColor(k_warm);
        strokeWidth(1.5f);
        stroke();
        // The decay time where the line reaches -60 dB, on a dark patch.
        char text[48];
        std::snprintf(text, sizeof text, "%.2f s", decay_s_);
        // The limit keeps the patch in the plot for long decays: it starts 4 left of the text and
        // is 48 wide, so at most it ends at the right edge.
        const float tx = std::min(x_of(decay_s_) + 8, right - 44), ty = y_of(-60);
        beginPath();
        roundedRect(tx - 4, ty - 9, 48, 18, 4);
        fillColor(Color(18, 20, 25, 0.85f));
        fill();
        label(tx, ty, 12, k_warm, ALIGN_LEFT | ALIGN_MIDDLE, text);
        strokeWidth(1);
    }

    void draw_group(std::uint32_t g) {
        const Box& b = group_boxes_[g];
        beginPath();
        roundedRect(b.x, b.y, b.w, b.h, 8);
        fillColor(k_panel);
        fill();
        strokeColor(k_panel_edge);
        strokeWidth(1);
        stroke();
        const std::string name = air::plugin::group_name(g);
        std::string upper;
        // toupper() is undefined for negative values, which a plain char can hold, hence the cast
        // to unsigned char.
        for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        label(b.x + 12, b.y + 16, 12, k_accent, ALIGN_LEFT | ALIGN_MIDDLE, upper.c_str());
    }

    void draw_knob(std::size_t i) {
        const auto& info = air::host::setting_table()[i];
        const Box& b = knobs_[i];
        const float cx = b.x + b.w / 2, cy = b.y + 30 + k_knob_radius;
        const double p = info.allows_off && values_[i] <= info.min ? 0.0 : position_of(info, values_[i]);
        // Angles run clockwise from the right because y points down. The sweep starts at 135
        // degrees, lower left, and covers 270 degrees to the lower right; position 0.5 points
        // straight up.
        constexpr float k_start = 0.75f * static_cast<float>(air::k_pi), k_sweep = 1.5f * static_cast<float>(air::k_pi);
        const float a = k_start + k_sweep * static_cast<float>(p);
        label(cx, b.y + 14, 13, k_text, ALIGN_CENTER | ALIGN_MIDDLE, air::plugin::label(info).c_str());
        beginPath();
        arc(cx, cy, k_knob_radius, k_start, k_start + k_sweep, CW);
        strokeColor(k_track);
        strokeWidth(5);
        lineCap(ROUND);
        stroke();
        beginPath();
        // Keeps a sliver of arc at position 0, which the round cap set above shows as a dot.
        arc(cx, cy, k_knob_radius, k_start, std::max(a, k_start + 0.001f), CW);
        strokeColor(dragging_ == static_cast<int>(i) ? k_warm : k_accent);
        stroke();
        beginPath();
        circle(cx, cy, k_knob_radius - 8);
        fillPaint(linearGradient(cx, cy - k_knob_radius, cx, cy + k_knob_radius, Color(70, 76, 90), Color(40, 44, 52)));
        fill();
        beginPath();
        // The pointer runs from radius 6 to 16, inside the disc of radius 18.
        moveTo(cx + std::cos(a) * 6, cy + std::sin(a) * 6);
        lineTo(cx + std::cos(a) * (k_knob_radius - 10), cy + std::sin(a) * (k_knob_radius - 10));
        strokeColor(k_text);
        strokeWidth(2.5f);
        stroke();
        // Cap and width stay set in the drawing state, so they are put back before the next knob
        // or the menu is drawn.
        lineCap(BUTT);
        strokeWidth(1);
        label(cx, cy + k_knob_radius + 18, 13, k_text, ALIGN_CENTER | ALIGN_MIDDLE,
              value_text(info, values_[i]).c_str());
    }

    void draw_menu() {
        const auto presets = air::host::presets();
        // Needs at least one preset, as front() is undefined on an empty list.
        const Box& first = menu_items_.front();
        beginPath();
        // Four units of padding above the first row and four below the last: five presets give 5 *
        // 26 + 8 = 138.
        roundedRect(first.x, first.y - 4, first.w, 26 * static_cast<float>(presets.size()) + 8, 5);
        fillColor(Color(44, 49, 59));
        fill();
        strokeColor(k_accent);
        stroke();
        for (std::size_t p = 0; p < presets.size(); ++p) {
            const Box& item = menu_items_[p];
            if (static_cast<int>(p) == matching_preset()) {
                beginPath();
                rect(item.x + 2, item.y, item.w - 4, item.h);
                fillColor(Color(34, 70, 74));
                fill();
            }
            label(item.x + 12, item.y + item.h / 2, 14, k_text, ALIGN_LEFT | ALIGN_MIDDLE, presets[p].name);
        }
    }

    // Parameter values as the host holds them; settings_from_parameters() turns them into settings
    // for the design.
    std::vector<float> values_;
    bool bypassed_ = false;
    bool menu_open_ = false;
    // The knob being dragged, or -1. A value of 0 or more also means that an edit is open with the
    // host and has to be closed.
    int dragging_ = -1;
    float drag_from_y_ = 0;
    double drag_from_position_ = 0;
    int last_click_ = -1;
    uint last_click_time_ = 0;

    std::vector<Box> group_boxes_, knobs_, menu_items_;
    Box preset_box_{}, bypass_box_{};

    double picture_due_ = -1;  // when to compute the picture; negative when it is up to date
    // Both belong to the last computed picture, not to values_, so the axis, the curves and the
    // line asked for stay consistent while a knob is still moving.
    double decay_s_ = 0.6, span_s_ = 1.0;
    // One entry per step in each, always the same length. The level is relative to its loudest
    // step; the decay is kept as energy_decay_db() returned it.
    std::vector<double> level_db_, decay_db_;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AmbienceUI)
};

}  // namespace

// The entry point through which DPF makes the panel; the framework takes ownership of the object.
UI* createUI() { return new AmbienceUI(); }

END_NAMESPACE_DISTRHO
