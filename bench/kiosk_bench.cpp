// The kiosk as a visitor feels it: Enter on a valid key to the scene's first frame (the key check,
// one slow hash, timed apart), and Esc to "vote saved", with music (SDL's disk driver, a mixing
// thread in real time) against the same visits with "No sound", the bound. The kiosk runs here
// from an input script, in a window when DISPLAY names one; each frame is timed as the window takes
// it (the link wraps SDL_UpdateWindowSurface, and XShmPutImage, which sends the X server a frame it
// widens), with the machine's clock beside it, which the script goes by.
#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "formats/terminal_list.h"
#include "formats/votekeys.h"
#include "kiosk/kiosk.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

struct SDL_Window;
extern "C" int __real_SDL_UpdateWindowSurface(SDL_Window* window);
// Xlib's types stay out: the wrapper only passes the arguments on.
extern "C" int __real_XShmPutImage(void* display, unsigned long drawable, void* gc, void* image,
                                   int src_x, int src_y, int dst_x, int dst_y, unsigned width,
                                   unsigned height, int send_event);

namespace {

constexpr int VISITS = 9;
constexpr int64_t FIRST_VISIT_MS = 1000;
constexpr int64_t VISIT_MS = 2400;      // from one key to the next, in the script
constexpr int64_t ENTER_AFTER_MS = 400; // after the key's first letter
constexpr int64_t ESC_AFTER_MS = 800;   // after Enter: the music has begun
constexpr int64_t SPACE_AFTER_MS = 600; // after Esc: "vote saved" ends
constexpr double RATIO_LIMIT = 2;
constexpr double LIMIT_MS = 50;

enum SHOWN_KIND { OTHER, SCENE, SAVED };

struct SHOWN {
    std::chrono::steady_clock::time_point at;
    int64_t machine_ms; // on the script's clock
    SHOWN_KIND kind;
};

std::vector<SHOWN> shown;
bool recording = false;
int64_t script_start_ms; // the machine's clock at the script's 0

bool saved_screen_shown() {
    const uint8_t* text = vga_text();
    std::string characters;
    for (int i = 0; i < 4000; i += 2) {
        characters += char(text[i]);
    }
    return characters.find(" Vote saved ") != std::string::npos;
}

SHOWN_KIND shown_kind() {
    if (vga_mode() == MODE_136) {
        return SCENE;
    }
    return vga_mode() == 3 && saved_screen_shown() ? SAVED : OTHER;
}

int64_t enter_ms(int visit) {
    return FIRST_VISIT_MS + visit * VISIT_MS + ENTER_AFTER_MS;
}

int64_t esc_ms(int visit) {
    return enter_ms(visit) + ESC_AFTER_MS;
}

// The setup screen first: the first device (SDL's disk driver) or "No sound" at the end.
std::string script(const KEY_LIST& list, bool music) {
    std::string s = music ? "0 key home\n0 key enter\n" : "0 key end\n0 key enter\n";
    for (int v = 0; v < VISITS; v++) {
        int64_t at = FIRST_VISIT_MS + v * VISIT_MS;
        s += std::to_string(at) + " text " + printed_key(list.keys[size_t(v)]) + "\n";
        s += std::to_string(enter_ms(v)) + " key enter\n";
        s += std::to_string(esc_ms(v)) + " key esc\n";
        s += std::to_string(esc_ms(v) + SPACE_AFTER_MS) + " key space\n";
    }
    s += std::to_string(FIRST_VISIT_MS + VISITS * VISIT_MS) + " quit\n";
    return s;
}

// When the machine's clock read `machine_ms`, in real time: counted from the last frame before
// it, as the clock runs with real time while the program looks at its input.
std::chrono::steady_clock::time_point real_time_of(int64_t machine_ms, size_t* next) {
    size_t last = *next > 0 ? *next - 1 : 0;
    while (*next < shown.size() && shown[*next].machine_ms <= machine_ms) {
        last = (*next)++;
    }
    return shown[last].at + std::chrono::milliseconds(machine_ms - shown[last].machine_ms);
}

// Seconds from `machine_ms` to the first frame of that kind after it; negative when none.
double seconds_to(SHOWN_KIND kind, int64_t machine_ms, size_t* next) {
    auto from = real_time_of(machine_ms, next);
    for (; *next < shown.size(); ++*next) {
        if (shown[*next].kind == kind) {
            return std::chrono::duration<double>(shown[*next].at - from).count();
        }
    }
    return -1;
}

struct PARTY {
    fs::path root;
    KEY_LIST list;
    TERMINAL_LIST terminal;
    PARTY() {
        char name[] = "/tmp/quelp-kiosk-bench-XXXXXX";
        root = mkdtemp(name);
        fs::create_directories(root / "data");
        for (const char* f :
             {"quelp.cmp", "quelp.gfx", "quelp.mat", "quelp.bft", "quelp.ft", "injust2.s3m"}) {
            fs::copy_file(fs::path(QUELP_DEMO_DIR) / f, root / "data" / f);
        }
        list = make_key_list(VISITS);
        terminal = make_terminal_list(list);
        std::ofstream(root / "terminal-keys.txt") << terminal_list_text(terminal);
    }
    // One typed key checked against the terminal's list, as the key screen checks it on Enter:
    // the median of a few, in seconds.
    double key_check_seconds() const {
        std::vector<double> each;
        for (int i = 0; i < 5; i++) {
            auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(terminal_key(terminal, list.keys[size_t(i % VISITS)]));
            each.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(each.begin(), each.end());
        return each[each.size() / 2];
    }
    ~PARTY() { fs::remove_all(root); }
};

// The kiosk run through every visit; standard output (the credits of each visit) to nowhere.
bool run_party(const PARTY& party, bool music) {
    std::ofstream(party.root / "script.txt") << script(party.list, music);
    setenv("QUELP_INPUT", (party.root / "script.txt").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    if (!std::getenv("DISPLAY")) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    KIOSK_OPTIONS o;
    o.keys = party.root / "terminal-keys.txt";
    o.ballots = party.root / "folder";
    o.spool = party.root / "spool";
    o.name = "bench";
    o.windowed = true;
    o.sound_setup = true;
    fs::create_directories(o.ballots);
    fs::path here = fs::current_path();
    fs::current_path(party.root / "data");
    std::fflush(stdout);
    int out = dup(1);
    int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, 1);
    shown.clear();
    // The machine's clock stands still from the boot to the first look at the keyboard, where
    // the script's clock starts.
    pc_reset();
    script_start_ms = pc_clock_ms();
    recording = true;
    int status = run_kiosk(o);
    recording = false;
    std::fflush(stdout);
    dup2(out, 1);
    close(out);
    close(nowhere);
    fs::current_path(here);
    unsetenv("QUELP_INPUT");
    return status == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_kiosk_visit(benchmark::State& state, bool music) {
    PARTY party;
    std::vector<double> to_scene, to_saved;
    for (auto _ : state) {
        if (!run_party(party, music)) {
            state.SkipWithError("the kiosk failed");
            return;
        }
        size_t next = 0;
        for (int v = 0; v < VISITS; v++) {
            to_scene.push_back(seconds_to(SCENE, enter_ms(v), &next));
            to_saved.push_back(seconds_to(SAVED, esc_ms(v), &next));
        }
    }
    if (*std::min_element(to_scene.begin(), to_scene.end()) < 0 ||
        *std::min_element(to_saved.begin(), to_saved.end()) < 0) {
        state.SkipWithError("a visit showed no scene or no \"vote saved\"");
        return;
    }
    double scene = median(to_scene), saved = median(to_saved);
    // Enter's key check apart from the visit's own start, which follows it.
    const double check = party.key_check_seconds();
    state.counters["key_check_ms"] = check * 1000;
    state.counters["visit_start_ms"] = (scene - check) * 1000;
    state.counters["enter_ms"] = scene * 1000;
    state.counters["esc_ms"] = saved * 1000;
    state.counters["limit_ms"] = LIMIT_MS;
    if (!music) {
        record_bound("kiosk_enter", scene);
        record_bound("kiosk_esc", saved);
    } else if (double ratio = mean_ratio("kiosk_enter", scene)) {
        state.counters["enter_ratio"] = ratio;
        state.counters["esc_ratio"] = mean_ratio("kiosk_esc", saved);
        state.counters["limit"] = RATIO_LIMIT;
    }
}

} // namespace

namespace {

void frame_taken() {
    if (recording) {
        shown.push_back(
            {std::chrono::steady_clock::now(), pc_clock_ms() - script_start_ms, shown_kind()});
    }
}

} // namespace

extern "C" int __wrap_SDL_UpdateWindowSurface(SDL_Window* window) {
    frame_taken();
    return __real_SDL_UpdateWindowSurface(window);
}

extern "C" int __wrap_XShmPutImage(void* display, unsigned long drawable, void* gc, void* image,
                                   int src_x, int src_y, int dst_x, int dst_y, unsigned width,
                                   unsigned height, int send_event) {
    frame_taken();
    return __real_XShmPutImage(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width,
                               height, send_event);
}

// The bound first: the same visits with "No sound".
BENCHMARK_CAPTURE(BM_kiosk_visit, no_sound, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_kiosk_visit, music, true)->Iterations(1)->Unit(benchmark::kMillisecond);
