// Replayed input (QUELP_INPUT=FILE): keys, mouse moves and buttons from a text script take
// the place of the window's input, so a whole visit runs headless and repeatably.
//
// One event a line, its time in milliseconds first, counted from the program's first look at
// the keyboard (so the time start-up takes never eats into the script); times never decrease.
// Each event comes at a look at the keyboard of its own, at its time or, when the program is
// slower than the script, at its next look: so two moves never merge into one and no key
// arrives before the program has seen the click that came first, however busy the machine.
// A look that finds a key still unread takes no event: the program has not seen the last one
// yet, and may be about to end (a kiosk's visit starts with a reboot that empties the keyboard
// and the mouse driver), so nothing scripted for after that key is fed to it.
// Lines that start with '#' are comments; blank lines are skipped.
//   <ms> key <name or code>      esc enter backspace tab space up down left right home end
//                                pgup pgdn insert delete f1..f12, or a decimal BIOS code
//   <ms> text <characters>       each character as its key (the rest of the line)
//   <ms> move <x> <y>            pointer at frame pixel x, y (may lie outside the frame, by
//                                as far as the mouse driver's 16-bit registers reach)
//   <ms> press left|right|middle
//   <ms> release left|right|middle
//   <ms> quit                    as closing the window
// After the last line no further input comes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"

namespace {

enum EVENT_KIND { KEY, MOVE, PRESS, RELEASE, QUIT };

struct EVENT {
    long ms;
    EVENT_KIND kind;
    int a, b; // key code; x, y; button
};

struct KEY_NAME {
    const char* name;
    int code;
};

constexpr KEY_NAME KEY_NAMES[] = {
    {"esc", KEY_ESC},   {"enter", KEY_ENTER},   {"backspace", KEY_BACKSPACE},
    {"tab", KEY_TAB},   {"space", ' '},         {"up", KEY_UP},
    {"down", KEY_DOWN}, {"left", KEY_LEFT},     {"right", KEY_RIGHT},
    {"home", KEY_HOME}, {"end", KEY_END},       {"pgup", KEY_PGUP},
    {"pgdn", KEY_PGDN}, {"insert", KEY_INSERT}, {"delete", KEY_DELETE},
    {"f1", KEY_F1},     {"f2", KEY_F2},         {"f3", KEY_F3},
    {"f4", KEY_F4},     {"f5", KEY_F5},         {"f6", KEY_F6},
    {"f7", KEY_F7},     {"f8", KEY_F8},         {"f9", KEY_F9},
    {"f10", KEY_F10},   {"f11", KEY_F11},       {"f12", KEY_F12},
};

std::vector<EVENT> script;
size_t next_event;
bool active;
refresh_clock::time_point start;
bool started;
bool looked; // a look at the keyboard that no feed has answered yet

bool parse_int(const std::string& word, long* value) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(word.c_str(), &end, 10);
    return *end == 0 && errno == 0;
}

bool parse_key(const std::string& word, int* code) {
    for (const KEY_NAME& k : KEY_NAMES) {
        if (word == k.name) {
            *code = k.code;
            return true;
        }
    }
    long value;
    if (!parse_int(word, &value) || value < 1 || value > 511) {
        return false;
    }
    *code = int(value);
    return true;
}

bool parse_button(const std::string& word, int* button) {
    const char* names[] = {"left", "right", "middle"};
    for (int b = 0; b < 3; b++) {
        if (word == names[b]) {
            *button = b;
            return true;
        }
    }
    return false;
}

// Appends the line's events; the text of an error otherwise.
std::string parse_line(const std::string& line, long last_ms) {
    std::istringstream in(line);
    std::string time, verb, a, b, extra;
    in >> time >> verb;
    long ms;
    if (!parse_int(time, &ms) || ms < 0) {
        return "a time in milliseconds expected";
    }
    if (ms < last_ms) {
        return "time goes backwards";
    }
    EVENT e{ms, KEY, 0, 0};
    if (verb == "text") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (rest.empty()) {
            return "text without characters";
        }
        for (unsigned char c : rest) {
            script.push_back({ms, KEY, c, 0});
        }
        return "";
    }
    in >> a >> b >> extra;
    if (verb == "key") {
        if (!parse_key(a, &e.a) || !b.empty()) {
            return "key: a key name or code expected";
        }
    } else if (verb == "move") {
        long x, y;
        if (!parse_int(a, &x) || !parse_int(b, &y) || !extra.empty()) {
            return "move: two numbers expected";
        }
        // The driver hands the position to the event routine in 16-bit registers.
        if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) {
            return "move: positions from -32768 to 32767 expected";
        }
        e = {ms, MOVE, int(x), int(y)};
    } else if (verb == "press" || verb == "release") {
        e.kind = verb == "press" ? PRESS : RELEASE;
        if (!parse_button(a, &e.a) || !b.empty()) {
            return verb + ": left, right or middle expected";
        }
    } else if (verb == "quit") {
        e.kind = QUIT;
        if (!a.empty()) {
            return "quit takes nothing";
        }
    } else {
        return "unknown event '" + verb + "'";
    }
    script.push_back(e);
    return "";
}

bool blank(const std::string& line) {
    size_t at = line.find_first_not_of(" \t\r");
    return at == std::string::npos || line[at] == '#';
}

void deliver(const EVENT& e) {
    switch (e.kind) {
    case KEY:
        keyboard_push(e.a);
        break;
    case MOVE:
        mouse_driver_move(e.a, e.b);
        break;
    case PRESS:
    case RELEASE:
        mouse_driver_button(e.a, e.kind == PRESS);
        break;
    case QUIT:
        quit_request();
        break;
    }
}

} // namespace

bool replay_open(const char* path) {
    std::string text;
    std::string problem = read_host_file(path, &text);
    if (!problem.empty()) {
        std::fprintf(stderr, "quelp: cannot read the input script %s: %s\n", path, problem.c_str());
        return false;
    }
    std::istringstream in(text);
    script.clear();
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        // A script saved with CR LF line ends means what it means with LF alone.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (blank(line)) {
            continue;
        }
        std::string error = parse_line(line, script.empty() ? 0 : script.back().ms);
        if (!error.empty()) {
            std::fprintf(stderr, "quelp: %s:%d: %s\n", path, number, error.c_str());
            script.clear();
            return false;
        }
    }
    next_event = 0;
    active = true;
    started = false;
    looked = false;
    return true;
}

bool replay_active() {
    return active;
}

void replay_begin(refresh_clock::time_point now) {
    if (active && !started) {
        start = now;
        started = true;
    }
    looked = !keyboard_pending();
}

bool replay_feed(refresh_clock::time_point now) {
    bool look = looked;
    looked = false;
    if (!active || !started || !look) {
        return false;
    }
    long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
    if (next_event == script.size() || script[next_event].ms > ms) {
        return false;
    }
    deliver(script[next_event++]);
    return true;
}

std::optional<int64_t> replay_due_in_ms() {
    if (!active || !started || next_event == script.size()) {
        return std::nullopt;
    }
    int64_t since_start =
        pc_clock_ms() -
        std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    return script[next_event].ms - since_start;
}

void replay_close() {
    script.clear();
    active = false;
}
