// The BIOS keyboard: its buffer, and the key test and key read that sleep while nothing happens.
// The window's keys reach it as BIOS codes (display_input.cpp).
#include <deque>

#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

// Far more than the BIOS's 15, so a replay that types ahead loses nothing.
constexpr size_t BUFFER_SIZE = 256;
// BIOS codes in the order typed: keyboard_push adds at the back, getkey takes from the front.
std::deque<int> buffer;

// A quit request counts as a waiting key, so a program that polls kbhit goes on to getkey and
// receives KEY_QUIT there.
bool waiting() {
    return !buffer.empty() || pc_quit_requested();
}

} // namespace

void keyboard_reset() {
    buffer.clear();
}

bool keyboard_pending() {
    return !buffer.empty();
}

// With the buffer full the new key is dropped and the older ones stay, but it still counts as
// input for the idle quit.
void keyboard_push(int code) {
    input_seen();
    if (buffer.size() < BUFFER_SIZE) {
        buffer.push_back(code);
    }
}

// A mouse event handed to the program is news too: the caller wants to act on it at once.
int kbhit() {
    // Read before the pump, so that a mouse routine call made during it shows as a changed count
    // below.
    uint64_t calls = mouse_driver_calls();
    pc_pump();
    if (waiting()) {
        return 1;
    }
    if (calls != mouse_driver_calls()) {
        return 0;
    }
    // The sleep keeps a program that polls in a loop from using the processor without pause. The
    // second pump lets a key that arrived meanwhile be reported by this call rather than the next.
    sleep_until_next_refresh();
    pump_after_sleep();
    return waiting();
}

// Blocks until there is a key or a quit request. The quit is tested first, so it overtakes unread
// keys, and it is not cleared here: later calls return KEY_QUIT as well while the request stands.
int getkey() {
    pc_pump();
    for (;;) {
        if (pc_quit_requested()) {
            return KEY_QUIT;
        }
        if (!buffer.empty()) {
            int code = buffer.front();
            buffer.pop_front();
            return code;
        }
        sleep_until_next_refresh();
        pump_after_sleep();
    }
}
