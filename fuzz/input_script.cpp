// Fuzz target: the input script of QUELP_INPUT, read as power-on reads it and replayed into
// the keyboard and the mouse driver. A script means the same with CR LF line ends, with a
// comment line in front (its error one line further on), and fed in steps or all at once.
// The input is the script.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/pc.h"

namespace {

constexpr const char* SCRIPT = "script.txt";
constexpr int END_OF_KEYS = 1 << 20; // no key of a script has this code
constexpr size_t KEY_BUFFER = 256;   // the keyboard's, beyond which keys are dropped

// What the program sees of a replay.
struct SEEN {
    bool opened = false;
    std::string error;
    std::vector<int> keys;
    std::vector<std::array<uint16_t, 6>> calls; // AX, BX, CX, DX, SI, DI of each routine call
    std::vector<bool> quits;                    // after each step
    bool full = false;                          // the key buffer filled up in some step
    bool operator==(const SEEN& o) const {
        return opened == o.opened && error == o.error && keys == o.keys && calls == o.calls &&
               quits == o.quits && full == o.full;
    }
};

SEEN* seen;

void record_call(DPMI_REGS* r) {
    seen->calls.push_back({uint16_t(r->eax), uint16_t(r->ebx), uint16_t(r->ecx), uint16_t(r->edx),
                           uint16_t(r->esi), uint16_t(r->edi)});
}

int routine_segment;

// The routine in conventional memory as the mouse subsystem places its own, called for every
// event.
void place_routine() {
    int selector = 0;
    routine_segment = dpmi_allocate_dos_memory(9, &selector);
    FUZZ_CHECK(routine_segment > 0);
    const uint8_t image[] = {NATIVE_ESCAPE_0, NATIVE_ESCAPE_1, 0x34, 0x12, 0xCB};
    std::memcpy(near_ptr(uint32_t(routine_segment) << 4), image, sizeof image);
    dpmi_set_native_routine(0x1234, record_call);
}

void install_routine() {
    DPMI_REGS r{};
    r.eax = 0x000C;
    r.ecx = 0x7F;
    r.es = uint16_t(routine_segment);
    FUZZ_CHECK(dpmi_simulate_real_mode_interrupt(0x33, &r) == 0);
}

void drain_keys(SEEN& s) {
    keyboard_push(END_OF_KEYS);
    for (size_t n = 0; n <= KEY_BUFFER; ++n) {
        if (n == KEY_BUFFER) {
            s.full = true; // the end mark was dropped: the buffer is empty now
            return;
        }
        int key = getkey();
        FUZZ_CHECK(key != KEY_QUIT);
        if (key == END_OF_KEYS) {
            return;
        }
        s.keys.push_back(key);
    }
}

// Every pending button change reaches the routine, one a poll.
void drain_mouse() {
    for (uint64_t calls = ~uint64_t(0); calls != mouse_driver_calls();) {
        calls = mouse_driver_calls();
        mouse_driver_poll();
    }
}

// One look of the program at its input: one event that is due, at most, and the program takes
// the keys and the quit it brings (a look that finds a key unread is fed nothing).
bool look(SEEN& s, refresh_clock::time_point now, bool* quit) {
    replay_begin(now);
    const bool fed = replay_feed(now);
    *quit = *quit || pc_quit_requested();
    signals_clear();
    drain_keys(s);
    return fed;
}

// Times to feed at, in milliseconds from the script's start: the last is about as late as the
// clock reaches.
const std::vector<long long> STEPS = {0,
                                      1,
                                      2,
                                      3,
                                      5,
                                      10,
                                      100,
                                      1000,
                                      10000,
                                      100000,
                                      1000000,
                                      100000000,
                                      10000000000LL,
                                      1000000000000LL,
                                      9000000000000LL};

SEEN replay(const std::string& text, bool in_steps) {
    SEEN s;
    seen = &s;
    mouse_driver_reset();
    keyboard_reset();
    signals_clear();
    install_routine();
    put_file(SCRIPT, text);
    s.error = stderr_of([&] { s.opened = replay_open(SCRIPT); });
    FUZZ_CHECK(replay_active() == s.opened);
    if (!s.opened) {
        return s;
    }
    const refresh_clock::time_point start{};
    replay_begin(start);
    for (size_t i = in_steps ? 0 : STEPS.size() - 1; i < STEPS.size(); ++i) {
        // The program looks until nothing more is due.
        const auto now = start + std::chrono::milliseconds(STEPS[i]);
        bool quit = false;
        while (look(s, now, &quit)) {
        }
        s.quits.push_back(quit);
        drain_mouse();
    }
    replay_close();
    return s;
}

std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    for (size_t at = 0;;) {
        size_t next = text.find(from, at);
        out += text.substr(at, next - at);
        if (next == std::string::npos) {
            return out;
        }
        out += to;
        at = next + from.size();
    }
}

bool blank(const std::string& line) {
    size_t at = line.find_first_not_of(" \t\r");
    return at == std::string::npos || line[at] == '#';
}

// "quelp: script.txt:N: what", one line, N a line of the script that holds an event.
size_t error_line(const std::string& text, const std::string& error) {
    const std::string head = std::string("quelp: ") + SCRIPT + ":";
    FUZZ_CHECK_MSG(error.find('\n') == error.size() - 1, error);
    size_t number = 0;
    FUZZ_CHECK_MSG(!blank(named_line(error, head, text, &number)), error);
    return number;
}

// Fed all at once, a replay ends where it ends fed in steps: the same keys (when none was
// dropped), the pointer and the buttons as the last call left them, a quit if any step had one.
void check_at_once(const SEEN& steps, const SEEN& once) {
    FUZZ_CHECK(once.quits.back() == (std::count(steps.quits.begin(), steps.quits.end(), true) > 0));
    FUZZ_CHECK(steps.full || once.full || once.keys == steps.keys);
    FUZZ_CHECK(once.calls.empty() == steps.calls.empty());
    if (!once.calls.empty()) {
        const auto &a = once.calls.back(), &b = steps.calls.back();
        FUZZ_CHECK(a[1] == b[1] && a[2] == b[2] && a[3] == b[3]);
    }
}

} // namespace

void fuzz_prepare() {
    pc_reset();
    place_routine();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SEEN plain = replay(text, true);
    if (plain.opened) {
        FUZZ_CHECK_MSG(plain.error.empty(), plain.error);
        FUZZ_CHECK(replay("# a comment\n\n" + text, true) == plain);
        check_at_once(plain, replay(text, false));
    } else {
        const size_t line = error_line(text, plain.error);
        const SEEN later = replay("# a comment\n" + text, true);
        FUZZ_CHECK(!later.opened && error_line("# a comment\n" + text, later.error) == line + 1);
    }
    if (text.find('\r') == std::string::npos) {
        FUZZ_CHECK(replay(replaced(text, "\n", "\r\n"), true) == plain);
    }
    return 0;
}
