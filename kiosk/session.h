// The kiosk's state while it runs, shared by the key screen, the visits and the screens between
// them: the terminal's key list (no key in it), the ballot folder, the key screen's looks, and
// the count of wrong keys that makes guessing slow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/terminal_list.h"
#include "kiosk/ballot_folder.h"
#include "kiosk/kiosk.h"
#include "kiosk/screens.h"

// From the third wrong key in a row the next try waits, twice as long each time, up to a
// minute; ten minutes without a wrong key forgive them.
constexpr int FREE_WRONG_KEYS = 2;
constexpr int64_t FIRST_WAIT_MS = 2000;
constexpr int64_t LONGEST_WAIT_MS = 60000;
constexpr int64_t WRONG_KEYS_FORGIVEN_MS = 10 * 60 * 1000;
// Between visitors: "vote saved" for this long, or until a key.
constexpr int64_t SAVED_SCREEN_MS = 6000;
// A refused key stays on the screen this long after the last key, to be corrected; then it
// is cleared, so that the next visitor never reads it.
constexpr int64_t REFUSED_SHOWN_MS = 8000;
// Keys longer than this are no keys.
constexpr size_t MAX_TYPED = 32;
// The organisers' exit goes back to the key screen after this long without a key.
constexpr int64_t ORGANISER_SCREEN_MS = 30000;

struct KIOSK {
    TERMINAL_LIST list;
    std::unique_ptr<BALLOT_FOLDER> folder; // made once the places are ready
    int64_t idle_ms = 0;
    KEY_SCREEN screen;
    int wrong_keys = 0;
    int64_t last_wrong_ms = 0;
    // QUELP_ORGANISER_CODE: without it Ctrl+Alt+End ends the kiosk at once; with it the code is
    // asked for first (an empty one: the exit is off).
    std::optional<std::string> organiser_code;
    bool organiser_asked = false; // Ctrl+Alt+End ended the visit: the code is asked next
};

// The wait before the next try after `wrong` wrong keys in a row.
int64_t wrong_key_wait_ms(int wrong);
// The countdown's end: the machine's time of the next try.
int64_t next_try_ms(const KIOSK& kiosk);

// What the key screen ends with: a key of the list, typed and confirmed (its hash), the
// organiser's end, or Ctrl+Alt+End where the organisers' code is asked first.
enum class KEY_SCREEN_END { VISIT, KIOSK_ENDS, ORGANISER };
KEY_SCREEN_END key_screen(KIOSK& kiosk, KEY_HASH* key);
// A key, or 0 once the machine's clock reaches until_ms.
int key_until(int64_t until_ms);
// Whether the quit the machine was asked for is Ctrl+Alt+End's ask for the organisers' code,
// which is then answered: nothing else asked the kiosk to end.
bool code_asked();
// The organisers' exit: true when the kiosk is to end (the organisers' code typed, or the
// kiosk asked to end meanwhile), false back to the key screen (Esc, no key for
// ORGANISER_SCREEN_MS, no code set). A wrong code counts as a wrong key.
bool organisers_exit(KIOSK& kiosk);
// Whether typed is the organisers' code, letters in either case.
bool organisers_code(const std::string& code, const std::string& typed);
// Whether what is typed is cleared after quiet_ms without a key: a refused key after
// REFUSED_SHOWN_MS, any other after idle_ms (when above 0).
bool typed_forgotten(const KEY_SCREEN& screen, int64_t idle_ms, int64_t quiet_ms);
// What one key's typing does to the screen; true when Enter submits what is typed.
bool key_typed(KEY_SCREEN& screen, int key);
// An unknown key: counted, and from the third in a row the countdown starts.
void wrong_key(KIOSK& kiosk, int64_t now_ms);

// A visit of the terminal on the ballot of the key with this hash; -1 to go on with the next
// visitor, else the kiosk's exit status.
int visit(KIOSK& kiosk, const KEY_HASH& hash);
// The "vote saved" screen, until it times out (0) or a key ends it: the key, KEY_QUIT when
// the kiosk is to end.
int saved_screen(KIOSK& kiosk, bool returning);

// What the screens know of the hall, in the key screen's facts: the close and whether voting is
// closed by the ballot folder's clock, and whether another terminal runs under this one's name.
// Returns what the key screen then shows.
TERMINAL_SHOWS hall_facts(KIOSK& kiosk);
