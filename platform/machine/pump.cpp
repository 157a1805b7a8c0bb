// The machine as a whole: its settings from the environment, the boot, power on and off, the
// event pump that every waiting call runs, and the machine's clock that the replay and the idle
// quit go by.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/mouse_driver.h"
#include "platform/pc.h"

PC_CONFIG pc_config;
PC_SESSION pc_session;

namespace {

bool powered;
bool setting_failed;
std::string setting_error; // the first malformed setting the last boot read
bool pumping;
refresh_clock::time_point last_activity;
constexpr auto IDLE_AFTER = std::chrono::milliseconds(500);

// The machine's clock: the time it has spent looking at its input.
constexpr auto MAX_CLOCK_STEP = std::chrono::milliseconds(250);
refresh_clock::duration machine_time;
refresh_clock::time_point clock_seen; // real time when the clock last advanced
bool clock_running;
refresh_clock::duration last_input;

void clock_advance() {
    auto now = refresh_clock::now();
    if (clock_running) {
        machine_time += std::min<refresh_clock::duration>(now - clock_seen, MAX_CLOCK_STEP);
    }
    clock_seen = now;
}

void clock_stop() {
    clock_advance();
    clock_running = false;
    last_input = machine_time;
}

void clock_start() {
    if (!clock_running) {
        clock_running = true;
        clock_seen = refresh_clock::now();
    }
}

refresh_clock::time_point machine_now() {
    clock_advance();
    return refresh_clock::time_point(machine_time);
}

bool past_quit_time() {
    using namespace std::chrono;
    int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    int64_t at = pc_session.quit_at_unix_ms ? pc_session.quit_at_unix_ms->load() : 0;
    return at > 0 && now >= at;
}

void check_idle() {
    auto limit = std::chrono::milliseconds(pc_session.idle_quit_ms);
    bool idle = pc_session.idle_quit_ms > 0 && clock_running && machine_time - last_input >= limit;
    if (idle || past_quit_time()) {
        quit_request_for(QUIT_IDLE);
    }
}

// A whole number from low to high into *value, which keeps its default when name is unset or
// empty. A malformed value is no silent default: setting_error says "name=value: expected", and
// power-on refuses it. True when name is set.
bool env_int(const char* name, int low, int high, const std::string& expected, int* value) {
    const char* s = std::getenv(name);
    if (!s || !*s) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(s, &end, 10);
    if (*end || errno || number < low || number > high) {
        setting_error = std::string(name) + "=" + s + ": " + expected;
    } else {
        *value = int(number);
    }
    return true;
}

bool env_is(const char* name, const char* value) {
    const char* s = std::getenv(name);
    return s && std::strcmp(s, value) == 0;
}

void read_config() {
    pc_config = PC_CONFIG{};
    setting_error.clear();
    pc_config.vbe_136 = !env_is("QUELP_VIDEO", "vga");
    pc_config.mouse = !env_is("QUELP_MOUSE", "0");
    constexpr int MAX_SCALE = 16;
    pc_config.scale_given = env_int(
        "QUELP_SCALE", 1, MAX_SCALE,
        "a whole factor from 1 to " + std::to_string(MAX_SCALE) + " expected", &pc_config.scale);
    pc_config.fullscreen = pc_session.fullscreen.value_or(env_is("QUELP_FULLSCREEN", "1"));
    // A monitor that the display lacks is found out only when the window opens.
    env_int("QUELP_DISPLAY", 0, 63, "a monitor number from 0 expected", &pc_config.display);
}

// The window, and the replay script that takes the place of its input when one is named.
bool window_open() {
    DISPLAY_OPENED opened = display_open();
    if (opened != DISPLAY_OPEN) {
        setting_failed = opened == DISPLAY_BAD_SETTING;
        return false;
    }
    const char* script = std::getenv("QUELP_INPUT");
    if (script && *script && !replay_open(script)) {
        display_close();
        setting_failed = true;
        return false;
    }
    return true;
}

} // namespace

// Each device comes up on the ones before it: the card maps its window into the memory, the
// mouse driver calls into memory under the CPU's interrupt flag. The window is not touched.
void pc_reset() {
    read_config();
    memory_reset();
    cpu_reset();
    vga_reset();
    mouse_driver_reset();
    keyboard_reset();
    if (powered) {
        signals_clear_program();
    } else {
        signals_clear();
    }
    clock_stop();
}

// The boot order: the machine (memory, CPU, video card, mouse driver, keyboard), the signals
// that ask it to quit, then the window.
bool pc_power_on() {
    if (powered) {
        return true;
    }
    pc_reset();
    setting_failed = !setting_error.empty();
    if (setting_failed) {
        std::fprintf(stderr, "quelp: %s\n", setting_error.c_str());
        return false;
    }
    signals_install();
    powered = window_open();
    return powered;
}

bool pc_setting_failed() {
    return setting_failed;
}

void pc_power_off() {
    if (!powered) {
        return;
    }
    replay_close();
    display_close();
    powered = false;
    pc_session = PC_SESSION{};
    midas_forget_setup();
}

namespace {

uint64_t calls_at_look; // the mouse routine's calls when the pump last looked at the picture

// Runs from the key test, the key read and the retrace wait; the mouse routine it calls may
// not re-enter it.
void pump(bool key_poll, bool program_ran) {
    if (pumping) {
        return;
    }
    pumping = true;
    uint64_t calls = mouse_driver_calls();
    bool activity = false;
    if (key_poll) {
        clock_start();
    }
    if (powered) {
        activity |= display_events();
        auto now = machine_now();
        if (key_poll) {
            replay_begin(now);
        }
        activity |= replay_feed(now);
    }
    if (powered) {
        // Only the program changes the picture, its mouse routine included: a pump with neither
        // run since the last look spares the look. It comes before this pump runs the routine,
        // so that whatever the routine draws is seen by the next one.
        activity |= display_scan_out(program_ran || calls_at_look != mouse_driver_calls());
        calls_at_look = mouse_driver_calls();
    }
    if (key_poll) {
        mouse_driver_poll();
    } else {
        mouse_driver_poll_moves();
    }
    if (activity || calls != mouse_driver_calls()) {
        last_activity = refresh_clock::now();
    }
    clock_advance();
    check_idle();
    pumping = false;
}

} // namespace

void pc_pump() {
    pump(true, true);
}

void pump_at_retrace() {
    pump(false, true);
}

void pump_after_sleep() {
    pump(true, false);
}

bool pump_idle() {
    return refresh_clock::now() - last_activity > IDLE_AFTER;
}

bool pc_quit_requested() {
    return signals_quit();
}

PC_QUIT pc_quit_reason() {
    return signals_reason();
}

void pc_quit_answered() {
    signals_clear_program();
}

int64_t pc_clock_ms() {
    clock_advance();
    return std::chrono::duration_cast<std::chrono::milliseconds>(machine_time).count();
}

void input_seen() {
    clock_advance();
    last_input = machine_time;
}
