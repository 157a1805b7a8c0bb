// The key screen and the "vote saved" screen in the text mode, in the sound setup's look.
#include "kiosk/screens.h"

#include <algorithm>
#include <ctime>

#include "formats/votekeys.h"
#include "kiosk/text_screen.h"

namespace {

// Paints each screen whole into the caller's text buffer from the state passed in, and keeps
// nothing between calls. The three public draw functions work from the back forwards: desktop,
// window, then the contents over it, so that order has to stay. The key screen and the organisers'
// screen share this box, its rows, the countdown and the status line. What to show is settled by
// the flags and counts in KEY_SCREEN and ORGANISER_SCREEN; input and timing are left to the
// callers.
constexpr BOX KEY_BOX = {3, 2, 18, 77};
constexpr int BIG_ROW = 7;
constexpr int MESSAGE_ROW = 13;
constexpr int STATUS_ROW = TEXT_ROWS - 2;
constexpr uint8_t MORE_TO_THE_LEFT = 0x11; // a left-pointing triangle

// The key as printed on the slips, its empty places after it; as much of its end as fits.
void draw_typed(const KEY_SCREEN& s, uint8_t* text) {
    std::string shown = printed_key(s.typed);
    // Columns for the block letters: 77 - 2 - 3 = 72, which leaves room for the frame and for the
    // mark of a cut key.
    int inner = KEY_BOX.right - KEY_BOX.left - 3;
    bool cut = false;
    // Characters go from the front, so the end the visitor is typing stays in view.
    while (big_width(shown) > inner) {
        shown.erase(0, 1);
        cut = true;
    }
    std::string full = s.typed;
    full.resize(std::max<size_t>(size_t(s.slots), s.typed.size()), 'A');
    int width = std::min(big_width(printed_key(full)), inner);
    int column = (TEXT_COLUMNS - width) / 2;
    // A cut key fills the box from the left; the triangle takes the column just before it, one row
    // below the top of the letters.
    if (cut) {
        column = KEY_BOX.left + 2;
        text_put(text, BIG_ROW + 1, column - 1, MORE_TO_THE_LEFT, HEADING);
    }
    column = big_text(text, BIG_ROW, column, shown, s.refused() ? WARNING : WINDOW_COLOUR);
    // Draws only the places still empty, going on from the column where the typed part ended; once
    // typed reaches slots there are none.
    for (size_t i = s.typed.size(); i < size_t(s.slots); i++) {
        // The dash comes before the first place of each later group, so the empty places are
        // spaced like the printed key.
        if (i > 0 && i % VOTEKEY_GROUP == 0) {
            column = big_text(text, BIG_ROW, column, "-", FAINT);
        }
        // The next place to be typed stands out and serves as the cursor.
        big_slot(text, BIG_ROW, column, i == s.typed.size() ? HEADING : FAINT);
        column += 6;
    }
}

// Uses the rows of the typed key and its message, so it is drawn instead of them, never along with
// them. The number is centred by its own width and stays in the middle when 10 becomes 9.
void draw_countdown(int wait_seconds, uint8_t* text) {
    std::string seconds = std::to_string(wait_seconds);
    big_text(text, BIG_ROW, (TEXT_COLUMNS - big_width(seconds)) / 2, seconds, WARNING);
    text_centre(text, MESSAGE_ROW, "Too many wrong keys.", HEADING);
    text_centre(text, MESSAGE_ROW + 1, "The next try is possible when the count reaches zero.",
                WINDOW_COLOUR);
}

// Each case writes at most two rows, MESSAGE_ROW and the one below; the rows at the foot of the
// box belong to the callers.
void draw_message(const KEY_SCREEN& s, uint8_t* text) {
    switch (s.message) {
    case KEY_MESSAGE::NONE:
        text_centre(text, MESSAGE_ROW, "Type the key printed on your slip, then press Enter.",
                    WINDOW_COLOUR);
        break;
    case KEY_MESSAGE::UNKNOWN:
        text_centre(text, MESSAGE_ROW, "This key is not on the list.", HEADING);
        text_centre(text, MESSAGE_ROW + 1, "Check it against your slip and try again.",
                    WINDOW_COLOUR);
        break;
    case KEY_MESSAGE::IN_USE:
        text_centre(text, MESSAGE_ROW, "This key is in use at terminal " + s.holder + ".", HEADING);
        text_centre(text, MESSAGE_ROW + 1, "Finish the visit there, or try again in a moment.",
                    WINDOW_COLOUR);
        break;
    case KEY_MESSAGE::NOT_KEPT:
        text_centre(text, MESSAGE_ROW, "This terminal cannot keep votes just now.", HEADING);
        text_centre(text, MESSAGE_ROW + 1,
                    "Please vote at another terminal and tell the organisers.", WINDOW_COLOUR);
        break;
    }
}

// Quiet, for the organiser: which terminal this is, and whether ballots wait for the folder.
void draw_status(const KEY_SCREEN& s, const std::string& terminal, uint8_t* text) {
    text_write(text, STATUS_ROW, 2, "terminal " + terminal, FAINT);
    std::string waiting =
        s.waiting == 0   ? "all ballots delivered"
        : s.waiting == 1 ? "1 ballot waiting for the ballot folder"
                         : std::to_string(s.waiting) + " ballots waiting for the ballot folder";
    // Set from the right: the text ends two columns short of the edge, matching the margin of the
    // terminal's name on the left.
    text_write(text, STATUS_ROW, TEXT_COLUMNS - 2 - int(waiting.size()), waiting, FAINT);
}

// The title bar: the party's name, quelp's when none is given.
void draw_desktop(const KEY_SCREEN& s, uint8_t* text) {
    std::string party = s.party.empty() ? "quelp" : s.party;
    // The fixed words take 30 columns, so a name cut to TEXT_COLUMNS - 34 leaves the whole title
    // at most TEXT_COLUMNS - 4 wide. In code page 437 a byte is one column, so the cut cannot
    // split a character.
    text_desktop(text, party.substr(0, TEXT_COLUMNS - 34) + "  -  Vote for the competitions");
}

// The close as the visitor reads it: the time of day, the day too when it is not today's.
std::string close_time(int64_t closes) {
    time_t at = time_t(closes), now = time(nullptr);
    struct tm when, today;
    localtime_r(&at, &when);
    localtime_r(&now, &today);
    // The year is compared as well, since the day of the year alone would match the same day of
    // another year. At 23:00 a close at 01:00 falls on the next day and is shown with its date.
    bool same_day = when.tm_yday == today.tm_yday && when.tm_year == today.tm_year;
    char out[32];
    strftime(out, sizeof out, same_day ? "%H:%M" : "%d %b %H:%M", &when);
    return out;
}

void draw_closed(uint8_t* text) {
    big_text(text, BIG_ROW, (TEXT_COLUMNS - big_width("CLOSED")) / 2, "CLOSED", HEADING);
    text_centre(text, MESSAGE_ROW, "Voting is closed.", HEADING);
    text_centre(text, MESSAGE_ROW + 1,
                "Thank you for voting: the results follow at the prizegiving.", WINDOW_COLOUR);
}

void draw_name_clash(const std::string& terminal, uint8_t* text) {
    text_centre(text, MESSAGE_ROW - 1, "This terminal takes no votes just now.", HEADING);
    text_centre(text, MESSAGE_ROW, "Please vote at another terminal and tell the organisers.",
                WINDOW_COLOUR);
    text_centre(text, KEY_BOX.bottom - 2,
                "Organisers: another terminal of the hall runs as \"" + terminal + "\".", NOTE);
    text_centre(text, KEY_BOX.bottom - 1, "Give each terminal a name of its own (--name).", NOTE);
}

} // namespace

// Starts from the defaults and copies what is to be kept, so typed, message, holder and
// wait_seconds fall away. A new field that has to outlive a visitor must be copied here too.
KEY_SCREEN cleared(const KEY_SCREEN& screen) {
    KEY_SCREEN fresh;
    fresh.slots = screen.slots;
    fresh.waiting = screen.waiting;
    fresh.party = screen.party;
    fresh.closes = screen.closes;
    fresh.closed = screen.closed;
    fresh.name_clash = screen.name_clash;
    return fresh;
}

void draw_key_screen(const KEY_SCREEN& s, const std::string& terminal, uint8_t* text) {
    draw_desktop(s, text);
    // Closed is tested before the name clash, so when both hold the visitor reads that voting is
    // over. Both return with an empty key bar, as no key is taken.
    if (s.closed) {
        text_window(text, KEY_BOX, " Voting closed ");
        draw_closed(text);
        draw_status(s, terminal, text);
        text_key_bar(text, {});
        return;
    }
    if (s.name_clash) {
        text_window(text, KEY_BOX, " Not ready ");
        draw_name_clash(terminal, text);
        draw_status(s, terminal, text);
        text_key_bar(text, {});
        return;
    }
    text_window(text, KEY_BOX, " Your votekey ");
    // During the countdown neither the typed key nor its message is drawn.
    if (s.wait_seconds > 0) {
        draw_countdown(s.wait_seconds, text);
    } else {
        draw_typed(s, text);
        draw_message(s, text);
    }
    text_centre(text, KEY_BOX.bottom - 2,
                "Letters and digits; case, spaces and dashes do not matter.", NOTE);
    if (s.closes > 0) {
        text_centre(text, KEY_BOX.bottom - 1, " Voting closes at " + close_time(s.closes) + ". ",
                    HEADING);
    }
    draw_status(s, terminal, text);
    text_key_bar(text, {{"Enter", "Vote"}, {"Backspace", "Correct"}, {"Esc", "Clear"}});
}

void draw_organiser_screen(const KEY_SCREEN& facts, const ORGANISER_SCREEN& s,
                           const std::string& terminal, uint8_t* text) {
    draw_desktop(facts, text);
    text_window(text, KEY_BOX, " Organisers ");
    draw_status(facts, terminal, text);
    // Returns before the countdown, so a wait left by wrong keys does not show where there is no
    // code to type.
    if (s.off) {
        text_centre(text, MESSAGE_ROW - 3, "This terminal has no organisers' exit.", HEADING);
        text_centre(text, MESSAGE_ROW - 1,
                    "An organiser stops the kiosk with systemctl, or sets a code", WINDOW_COLOUR);
        text_centre(text, MESSAGE_ROW, "in QUELP_ORGANISER_CODE of /etc/quelp/kiosk.conf.",
                    WINDOW_COLOUR);
        text_key_bar(text, {{"Any key", "Back"}});
        return;
    }
    if (s.wait_seconds > 0) {
        draw_countdown(s.wait_seconds, text);
    } else {
        // One star for each character, and an underscore while nothing is typed. The cap of 40
        // keeps the row inside the box for any count; organisers_exit stops at MAX_TYPED, which is
        // 32.
        std::string stars = s.typed > 0 ? std::string(std::min<size_t>(s.typed, 40), '*') : "_";
        text_centre(text, BIG_ROW + 2, stars, s.wrong ? WARNING : HEADING);
        text_centre(text, MESSAGE_ROW,
                    s.wrong ? "Wrong code." : "The organisers' code, then Enter.", HEADING);
        text_centre(text, MESSAGE_ROW + 1, "Esc goes back to the key screen.", WINDOW_COLOUR);
    }
    text_key_bar(text, {{"Enter", "End the kiosk"}, {"Backspace", "Correct"}, {"Esc", "Back"}});
}

void draw_saved_screen(const KEY_SCREEN& facts, bool returning, int left, uint8_t* text) {
    constexpr BOX box = {4, 6, 19, 73};
    draw_desktop(facts, text);
    text_window(text, box, " Vote saved ");
    big_text(text, 6, (TEXT_COLUMNS - big_width("SAVED")) / 2, "SAVED", GOOD);
    text_centre(text, 11,
                returning ? "Your votes are saved, changes included." : "Your votes are saved.",
                WINDOW_COLOUR);
    // After the close nobody can come back to change votes, so the invitation, the time bar and
    // the key hint are left out, and left is not used.
    if (facts.closed) {
        text_centre(text, 12, "Voting is now closed: they count as they are.", HEADING);
        text_key_bar(text, {});
        return;
    }
    text_centre(text, 12, "Come back with your key to change them until voting closes.",
                WINDOW_COLOUR);
    constexpr int BAR_WIDTH = 40;
    // Rounded up to whole cells: 1000 gives 40, 500 gives 20, 1 still gives 1, and only 0 empties
    // the bar.
    int shown = (left * BAR_WIDTH + 999) / 1000;
    // The pale track is laid over the full width first; the part still to go is then drawn over
    // its left end, so the bar shrinks towards the left.
    text_fill(text, 15, (TEXT_COLUMNS - BAR_WIDTH) / 2, BAR_WIDTH, 0xB0, FAINT);
    text_fill(text, 15, (TEXT_COLUMNS - BAR_WIDTH) / 2, shown, 0xDB, NOTE);
    text_centre(text, 17, "Next visitor: press any key.", HEADING);
    text_key_bar(text, {{"Any key", "Next visitor"}});
}
