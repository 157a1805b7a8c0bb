// The kit's setup screen, drawn into text memory like any DOS setup program: a list of output
// devices ending with "No sound" beside the mixing rates. Arrows move, Enter confirms, Esc
// cancels. The state machine and the drawing are apart from MIDASconfig so tests reach them.
#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/midas_kit.h"
#include "platform/midas.h"
#include "platform/text_mode.h"

#include <SDL.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// The setup's own colours beside the text mode's.
constexpr uint8_t IDLE = 0x17;    // the frame of the list that has no focus
constexpr uint8_t CURSOR = 0x30;  // black on cyan: the selection in the focused list
constexpr uint8_t CHOSEN = 0x1E;  // yellow: the selection in the other list
constexpr uint8_t CLEARED = 0x07; // light grey on black, as DOS leaves the screen

// Code page 437 glyphs.
constexpr uint8_t MARKER = 0x10; // right-pointing triangle
constexpr uint8_t ARROW_UP = 0x18;
constexpr uint8_t ARROW_DOWN = 0x19;
constexpr uint8_t ARROW_RIGHT = 0x1A;
constexpr uint8_t ARROW_LEFT = 0x1B;

// Boxes give top, left, bottom and right, with the border drawn on those rows and columns.
constexpr BOX WINDOW_BOX = {3, 5, 20, 74};
// The bottom is 6 + rows because the top border is on row 5 and the first entry on row 6, which
// leaves exactly SETUP_DEVICE_ROWS rows between the borders.
constexpr BOX DEVICE_BOX = {5, 8, 6 + SETUP_DEVICE_ROWS, 49};
constexpr BOX RATE_BOX = {5, 53, 6 + int(MIDAS_RATES.size()), 71};

// The extra entry is "No sound". It has no element in devices, so its index equals devices.size(),
// and that index is how the rest of the code recognises it.
int entry_count(const MIDAS_SETUP& setup) {
    return int(setup.devices.size()) + 1;
}

// The view points into setup.devices, so it is good only while that vector is left unchanged.
std::string_view entry_label(const MIDAS_SETUP& setup, int entry) {
    return entry < int(setup.devices.size()) ? std::string_view(setup.devices[entry]) : "No sound";
}

void draw_entry(uint8_t* text, BOX box, int row, std::string_view label, bool selected,
                bool focused) {
    // The columns between the borders: 49 - 8 - 1 = 40 for the device box. The marker takes the
    // first, the label starts at the third and may use 37, so one blank column stays before the
    // right border.
    int width = box.right - box.left - 1;
    uint8_t colour = !selected ? WINDOW_COLOUR : focused ? CURSOR : CHOSEN;
    // The whole row is filled first, so the selection's colour spans the box and no longer label
    // shows through from an earlier draw.
    text_fill(text, row, box.left + 1, width, ' ', colour);
    if (selected) {
        text_put(text, row, box.left + 1, MARKER, colour);
    }
    text_write(text, row, box.left + 3, label, colour, width - 3);
}

void draw_devices(const MIDAS_SETUP& setup, uint8_t* text) {
    bool focused = setup.panel == PANEL_DEVICE;
    text_frame(text, DEVICE_BOX, SINGLE_LINE, focused ? WINDOW_COLOUR : IDLE, " Output device ",
               focused ? HEADING : IDLE);
    for (int i = 0; i < SETUP_DEVICE_ROWS; i++) {
        int entry = setup.top + i;
        int row = DEVICE_BOX.top + 1 + i;
        if (entry < entry_count(setup)) {
            draw_entry(text, DEVICE_BOX, row, entry_label(setup, entry), entry == setup.device,
                       focused);
        } else {
            // Rows past the last entry are blanked, as a short list doesn't fill the box.
            text_fill(text, row, DEVICE_BOX.left + 1, DEVICE_BOX.right - DEVICE_BOX.left - 1, ' ',
                      WINDOW_COLOUR);
        }
    }
    // The arrows sit on the border itself and appear only when entries are hidden beyond that
    // edge.
    if (setup.top > 0) {
        text_put(text, DEVICE_BOX.top, DEVICE_BOX.right - 2, ARROW_UP, HEADING);
    }
    if (setup.top + SETUP_DEVICE_ROWS < entry_count(setup)) {
        text_put(text, DEVICE_BOX.bottom, DEVICE_BOX.right - 2, ARROW_DOWN, HEADING);
    }
}

void draw_rates(const MIDAS_SETUP& setup, uint8_t* text) {
    bool focused = setup.panel == PANEL_RATE;
    text_frame(text, RATE_BOX, SINGLE_LINE, focused ? WINDOW_COLOUR : IDLE, " Mixing rate ",
               focused ? HEADING : IDLE);
    for (int i = 0; i < int(MIDAS_RATES.size()); i++) {
        draw_entry(text, RATE_BOX, RATE_BOX.top + 1 + i, std::to_string(MIDAS_RATES[i]) + " Hz",
                   i == setup.rate, focused);
    }
}

void draw_notes(const MIDAS_SETUP& setup, uint8_t* text) {
    int column = RATE_BOX.left + 1;
    int row = RATE_BOX.bottom + 2;
    text_write(text, row, column, "Driver", NOTE);
    // Sixteen columns from column 56 end at 71, level with the rate box's right border.
    text_write(text, row + 1, column + 2, setup.driver.empty() ? "none" : setup.driver,
               WINDOW_COLOUR, 16);
    text_write(text, row + 3, column, "Output", NOTE);
    text_write(text, row + 4, column + 2, "16-bit stereo", WINDOW_COLOUR);

    bool silent = setup.device == int(setup.devices.size());
    int bottom = WINDOW_BOX.bottom - 2;
    text_fill(text, bottom, WINDOW_BOX.left + 1, WINDOW_BOX.right - WINDOW_BOX.left - 1, ' ',
              WINDOW_COLOUR);
    if (silent) {
        text_write(text, bottom, DEVICE_BOX.left + 1, "The music stays silent.", NOTE);
        return;
    }
    // text_write's result is the column where the next piece starts, which lets three pieces in
    // two colours form one sentence.
    int at = text_write(text, bottom, DEVICE_BOX.left + 1, "The music plays through ", NOTE);
    std::string what = std::string(entry_label(setup, setup.device)).substr(0, 30);
    at = text_write(text, bottom, at, what, WINDOW_COLOUR);
    text_write(text, bottom, at, " at " + std::to_string(MIDAS_RATES[setup.rate]) + " Hz.", NOTE);
}

void draw_key_bar(uint8_t* text) {
    const std::string up_down = {char(ARROW_UP), char(ARROW_DOWN)};
    // The braces matter: in parentheses the two characters would be taken as a count and a fill,
    // giving 27 right arrows.
    const std::string left_right_tab = std::string{char(ARROW_LEFT), char(ARROW_RIGHT)} + " Tab";
    text_key_bar(text, {{up_down, "Select"},
                        {left_right_tab, "Device or rate"},
                        {"Enter", "Confirm"},
                        {"Esc", "Cancel"}});
}

void move_device(MIDAS_SETUP& setup, int by) {
    setup.device = std::clamp(setup.device + by, 0, entry_count(setup) - 1);
    // Scrolls only as far as needed to keep the selection visible. If the box had 8 rows, moving
    // to entry 10 with top at 0 would clamp top to 3..10 and give 3, putting the selection on the
    // last row. The lower bound is negative near the start of the list, which leaves a top of 0
    // alone.
    setup.top = std::clamp(setup.top, setup.device - SETUP_DEVICE_ROWS + 1, setup.device);
}

void move(MIDAS_SETUP& setup, int by) {
    if (setup.panel == PANEL_DEVICE) {
        move_device(setup, by);
    } else {
        setup.rate = std::clamp(setup.rate + by, 0, int(MIDAS_RATES.size()) - 1);
    }
}

// Fills devices, which is shown, and names, which is stored in the settings. Both grow together,
// so one index serves both.
void list_devices(MIDAS_SETUP& setup) {
    // SDL may return -1 when it can't tell the count; the loop then does nothing and the default
    // entry below is added.
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (!name) {
            // Skipping a nameless device shifts the later ones, so a list index is not an SDL
            // device index. The choice is matched and saved by name instead.
            continue;
        }
        setup.devices.push_back(name);
        setup.names.push_back(name);
    }
    // Some drivers name no device until one is opened; their default one still plays.
    if (setup.devices.empty()) {
        setup.devices.push_back("Default output device");
        setup.names.push_back("");
    }
}

int index_of_rate(int rate) {
    auto at = std::find(MIDAS_RATES.begin(), MIDAS_RATES.end(), rate);
    // A rate that is not in the table selects the second entry.
    return at == MIDAS_RATES.end() ? 1 : int(at - MIDAS_RATES.begin());
}

int index_of_device(const MIDAS_SETUP& setup) {
    if (!midas_settings.sound) {
        return int(setup.devices.size());
    }
    auto at = std::find(setup.names.begin(), setup.names.end(), midas_settings.device);
    // A saved device that is no longer listed falls back to entry 0. With no devices listed at
    // all, entry 0 is "No sound".
    return at == setup.names.end() ? 0 : int(at - setup.names.begin());
}

void clear_screen(uint8_t* text) {
    for (int row = 0; row < TEXT_ROWS; row++) {
        text_fill(text, row, 0, TEXT_COLUMNS, ' ', CLEARED);
    }
}

} // namespace

MIDAS_SETUP midas_setup_from_machine() {
    MIDAS_SETUP setup;
    if (midas_audio_up()) {
        setup.driver = midas_driver();
    }
    // Without a real driver devices stays empty, leaving "No sound" as the sole entry.
    if (midas_real_driver()) {
        list_devices(setup);
    } else if (!setup.driver.empty()) {
        setup.driver += " (silent)";
    }
    setup.device = index_of_device(setup);
    setup.rate = index_of_rate(midas_settings.rate);
    // A move by 0 changes no selection but scrolls the list so that the saved device is in view
    // when the screen opens.
    move_device(setup, 0);
    return setup;
}

// Changes only the setup it is given. Keys without a case leave it as it was and keep the screen
// open.
MIDAS_SETUP_ANSWER midas_setup_key(MIDAS_SETUP& setup, int key) {
    switch (key) {
    case KEY_ENTER:
        return SETUP_CONFIRMED;
    case KEY_ESC:
    // A request to quit counts as cancelling, which ends the loop in MIDASconfig without storing
    // anything.
    case KEY_QUIT:
        return SETUP_CANCELLED;
    case KEY_LEFT:
        setup.panel = PANEL_DEVICE;
        break;
    case KEY_RIGHT:
        setup.panel = PANEL_RATE;
        break;
    case KEY_TAB:
        setup.panel = setup.panel == PANEL_DEVICE ? PANEL_RATE : PANEL_DEVICE;
        break;
    case KEY_UP:
        move(setup, -1);
        break;
    case KEY_DOWN:
        move(setup, 1);
        break;
    case KEY_PGUP:
        move(setup, -SETUP_DEVICE_ROWS);
        break;
    case KEY_PGDN:
        move(setup, SETUP_DEVICE_ROWS);
        break;
    case KEY_HOME:
        move(setup, -entry_count(setup));
        break;
    case KEY_END:
        move(setup, entry_count(setup));
        break;
    }
    return SETUP_OPEN;
}

// Repaints the full screen each time. The desktop and window go first because the lists and notes
// are drawn over them.
void midas_setup_draw(const MIDAS_SETUP& setup, uint8_t* text) {
    text_desktop(text, "MIDAS Sound System  -  Setup");
    text_window(text, WINDOW_BOX, " Sound card ");
    draw_devices(setup, text);
    draw_rates(setup, text);
    draw_notes(setup, text);
    draw_key_bar(text);
}

void midas_setup_apply(const MIDAS_SETUP& setup) {
    midas_settings.sound = setup.device < int(setup.devices.size());
    // names has no element for "No sound", so sound must be set first and tested here before
    // indexing.
    midas_settings.device = midas_settings.sound ? setup.names[setup.device] : "";
    // The rate is stored even when sound is off.
    midas_settings.rate = MIDAS_RATES[setup.rate];
}

// Returns true when a setup is already kept, without showing the screen, or when the user
// confirms; false on cancel, with midas_settings untouched.
bool MIDASconfig() {
    if (midas_kept_setup()) {
        return true;
    }
    MIDAS_SETUP setup = midas_setup_from_machine();
    uint8_t* text = near_ptr(TEXT_MEMORY);
    MIDAS_SETUP_ANSWER answer = SETUP_OPEN;
    while (answer == SETUP_OPEN) {
        midas_setup_draw(setup, text);
        answer = midas_setup_key(setup, getkey());
    }
    // The screen is cleared on either answer, before the settings are written.
    clear_screen(text);
    if (answer == SETUP_CONFIRMED) {
        midas_setup_apply(setup);
        midas_keep_setup();
    }
    return answer == SETUP_CONFIRMED;
}
