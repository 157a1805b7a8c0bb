// The VGA card behind the I/O ports: sequencer, miscellaneous output, CRT controller, DAC,
// input status and the four planes behind the 64 KiB window at 0xA0000.
//
// The program writes video memory through plain pointers, so writes cannot be trapped.
// Instead the window is remapped whenever the map mask or the memory mode changes: onto the
// chained picture in chain-4 mode, onto the one enabled plane, onto a discard page when no
// plane is enabled, or, for several planes, onto the lowest of them; bytes that changed
// there are copied to the other enabled planes at the next change or look at the card.
// Limit of that last case: a byte written with the value the lowest plane already held
// does not reach the other planes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/machine/vga.h"
#include "platform/ports.h"

namespace {

enum PAGE { CHAIN_PAGE = 4, DISCARD_PAGE = 5, PAGES = 6 };

// Input status 1 during a retrace: the beam is blank as well.
constexpr uint8_t DISPLAY_DISABLED = 0x01;

struct CARD {
    int mode = 3;
    uint8_t seq_index = 0;
    std::array<uint8_t, 8> seq{};
    uint8_t misc = 0;
    uint8_t crtc_index = 0;
    std::array<uint8_t, 32> crtc{};
    uint8_t gc_index = 0;
    std::array<uint8_t, 16> gc{};
    std::array<uint8_t, 768> dac{};
    int dac_write = 0; // entry * 3 + component
    int dac_read = 0;
    uint8_t dac_state = 0;
    bool retrace_seen = true;
    uint64_t retraces = 0;
    int window_page = -1;
    bool chained = false;
    uint8_t alias_mask = 0; // several planes enabled: the window shows the lowest of them
};

CARD card;
int memory_fd = -1;
uint8_t* pages; // the card's own view of all pages
std::array<uint8_t, PLANE_SIZE> alias_snapshot;
refresh_clock::time_point epoch;

constexpr std::array<uint8_t, 5> SEQ_TEXT = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr std::array<uint8_t, 5> SEQ_13H = {0x03, 0x01, 0x0F, 0x00, 0x0E};
constexpr std::array<uint8_t, 25> CRTC_TEXT = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                               0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                               0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr std::array<uint8_t, 25> CRTC_13H = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                              0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                              0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};

uint8_t* page(int n) {
    return pages + size_t(n) * PLANE_SIZE;
}

void create_pages() {
    memory_fd = memfd_create("quelp-vga", 0);
    if (memory_fd < 0 || ftruncate(memory_fd, off_t(PAGES) * PLANE_SIZE) != 0) {
        std::perror("quelp: cannot create video memory");
        std::exit(1);
    }
    void* p =
        mmap(nullptr, size_t(PAGES) * PLANE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd, 0);
    if (p == MAP_FAILED) {
        std::perror("quelp: cannot map video memory");
        std::exit(1);
    }
    pages = static_cast<uint8_t*>(p);
}

void map_window(int n) {
    void* p = mmap(memory_host(VGA_WINDOW), PLANE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED | MAP_POPULATE, memory_fd, off_t(n) * PLANE_SIZE);
    if (p == MAP_FAILED) {
        std::perror("quelp: cannot map the VGA window");
        std::exit(1);
    }
    card.window_page = n;
}

// In chain-4 mode byte a of the window is byte a & ~3 of plane a & 3.
void chain_to_planes() {
    const uint8_t* chain = page(CHAIN_PAGE);
    for (uint32_t a = 0; a < PLANE_SIZE; a++) {
        page(a & 3)[a & ~3u] = chain[a];
    }
}

void planes_to_chain() {
    uint8_t* chain = page(CHAIN_PAGE);
    for (uint32_t a = 0; a < PLANE_SIZE; a++) {
        chain[a] = page(a & 3)[a & ~3u];
    }
}

int lowest_plane(uint8_t mask) {
    return __builtin_ctz(mask);
}

void spread_alias() {
    if (!card.alias_mask) {
        return;
    }
    int source = lowest_plane(card.alias_mask);
    const uint8_t* written = page(source);
    for (uint32_t i = 0; i < PLANE_SIZE; i++) {
        if (written[i] == alias_snapshot[i]) {
            continue;
        }
        for (int p = source + 1; p < 4; p++) {
            if (card.alias_mask & (1 << p)) {
                page(p)[i] = written[i];
            }
        }
        alias_snapshot[i] = written[i];
    }
}

// Hands bytes written through a multi-plane map mask to the other enabled planes, and the
// chained picture to the planes, before anyone looks at them.
void vga_sync() {
    spread_alias();
    if (card.chained) {
        chain_to_planes();
    }
}

// Follows the map mask and the memory mode with the window.
void remap_window() {
    spread_alias();
    card.alias_mask = 0;
    bool chained = card.seq[SEQ_MEMORY_MODE] & SEQ_CHAIN_4;
    if (chained != card.chained) {
        if (chained) {
            planes_to_chain();
        } else {
            chain_to_planes();
        }
        card.chained = chained;
    }
    uint8_t mask = card.seq[SEQ_MAP_MASK] & 0x0F;
    int target = chained ? CHAIN_PAGE : mask ? lowest_plane(mask) : DISCARD_PAGE;
    if (!chained && (mask & (mask - 1))) {
        card.alias_mask = mask;
        std::memcpy(alias_snapshot.data(), page(target), PLANE_SIZE);
    }
    if (target != card.window_page) {
        map_window(target);
    }
}

void load_default_dac() {
    static constexpr uint8_t EGA[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static constexpr uint8_t CUBE[6] = {0, 12, 25, 38, 51, 63};
    uint8_t* d = card.dac.data();
    for (int i = 0; i < 16; i++) {
        std::memcpy(d + i * 3, EGA[i], 3);
    }
    for (int i = 0; i < 16; i++) {
        d[48 + i * 3] = d[49 + i * 3] = d[50 + i * 3] = uint8_t(i * 63 / 15);
    }
    for (int i = 0; i < 216; i++) {
        uint8_t* e = d + (32 + i) * 3;
        e[0] = CUBE[i / 36];
        e[1] = CUBE[i / 6 % 6];
        e[2] = CUBE[i % 6];
    }
    std::memset(d + 248 * 3, 0, 8 * 3);
}

void write_sequencer(uint8_t value) {
    int index = card.seq_index & 7;
    card.seq[index] = value;
    if (index == SEQ_MAP_MASK || index == SEQ_MEMORY_MODE) {
        remap_window();
    }
}

void write_crtc(uint8_t value) {
    int index = card.crtc_index & 0x1F;
    if (index <= 7 && (card.crtc[CRTC_RETRACE_END] & CRTC_PROTECT)) {
        return;
    }
    card.crtc[index] = value;
}

void write_dac(uint8_t value) {
    card.dac[card.dac_write] = value & 0x3F;
    card.dac_write = (card.dac_write + 1) % 768;
}

uint8_t read_dac() {
    uint8_t value = card.dac[card.dac_read];
    card.dac_read = (card.dac_read + 1) % 768;
    return value;
}

template <size_t N> void load_registers(uint8_t* to, const std::array<uint8_t, N>& from) {
    std::memcpy(to, from.data(), N);
}

refresh_clock::time_point refresh_next(refresh_clock::time_point now) {
    auto ticks = (now - epoch) / REFRESH_PERIOD;
    return epoch + (ticks + 1) * REFRESH_PERIOD;
}

bool refresh_in_retrace(refresh_clock::time_point now) {
    return (now - epoch) % REFRESH_PERIOD < RETRACE_LENGTH;
}

// Both retrace edges cost no processor: a read that would see the same state again sleeps
// until it changes. A retrace that begins is also when the display shows the picture.
uint8_t read_input_status() {
    auto now = refresh_clock::now();
    bool retrace = refresh_in_retrace(now);
    if (retrace == card.retrace_seen) {
        auto edge =
            retrace ? refresh_next(now) - REFRESH_PERIOD + RETRACE_LENGTH : refresh_next(now);
        std::this_thread::sleep_until(edge);
        retrace = !retrace;
    }
    card.retrace_seen = retrace;
    if (retrace) {
        card.retraces++;
        pump_at_retrace();
    }
    return retrace ? VERTICAL_RETRACE | DISPLAY_DISABLED : 0x00;
}

} // namespace

void sleep_until_next_refresh() {
    // Every wake-up costs the host processor: an idle machine sleeps until the window has news,
    // or, where it cannot tell, looks a few refreshes on. A busy one wakes as the next retrace
    // ends: a frame drawn then meets the following retrace with one sleep, where waking as it
    // begins would cost a second one, to the end of that retrace, in the retrace wait.
    auto next = refresh_next(refresh_clock::now());
    if (pump_idle()) {
        if (display_wait(next + IDLE_WAIT)) {
            return;
        }
        next += 2 * REFRESH_PERIOD;
        // A script's next event is news whose time the machine knows: it is looked for then,
        // as a window's event would be.
        std::optional<int64_t> due = replay_due_in_ms();
        if (due && *due > 0) {
            next = std::min(next, refresh_clock::now() + std::chrono::milliseconds(*due));
        }
    } else {
        next += RETRACE_LENGTH;
    }
    // A signal ends the sleep early, so a quit request is seen at once.
    timespec rest{};
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - refresh_clock::now());
    if (left.count() <= 0) {
        return;
    }
    rest.tv_sec = time_t(left.count() / 1000000000);
    rest.tv_nsec = long(left.count() % 1000000000);
    nanosleep(&rest, nullptr);
}

void vga_reset() {
    if (!pages) {
        create_pages();
    }
    card = CARD{};
    epoch = refresh_clock::now();
    vga_set_mode(3, false);
}

void vga_set_mode(int mode, bool keep_memory) {
    spread_alias();
    if (mode == MODE_136) {
        if (!keep_memory) {
            std::memset(memory_host(LFB_LINEAR), 0, LFB_SIZE);
        }
        card.mode = mode;
        return;
    }
    bool text = mode == 3;
    load_registers(card.seq.data(), text ? SEQ_TEXT : SEQ_13H);
    load_registers(card.crtc.data(), text ? CRTC_TEXT : CRTC_13H);
    card.misc = text ? 0x67 : 0x63;
    load_default_dac();
    card.dac_write = card.dac_read = 0;
    card.mode = mode;
    if (!keep_memory) {
        std::memset(pages, 0, size_t(DISCARD_PAGE) * PLANE_SIZE);
        uint8_t* t = memory_host(TEXT_MEMORY);
        for (int i = 0; i < 4000; i += 2) {
            t[i] = text ? ' ' : 0;
            t[i + 1] = text ? 0x07 : 0;
        }
    }
    card.alias_mask = 0;
    remap_window();
}

const uint8_t* vga_chain() {
    return page(CHAIN_PAGE);
}

void outportb(uint16_t port, uint8_t value) {
    switch (port) {
    case MISC_OUTPUT:
        card.misc = value;
        break;
    case SEQUENCER_INDEX:
        card.seq_index = value;
        break;
    case SEQUENCER_DATA:
        write_sequencer(value);
        break;
    case DAC_READ_INDEX:
        card.dac_read = (value * 3) % 768;
        card.dac_state = 3;
        break;
    case DAC_WRITE_INDEX:
        card.dac_write = (value * 3) % 768;
        card.dac_state = 0;
        break;
    case DAC_DATA:
        write_dac(value);
        break;
    case GRAPHICS_INDEX:
        card.gc_index = value;
        break;
    case GRAPHICS_DATA:
        card.gc[card.gc_index & 15] = value;
        break;
    case CRTC_INDEX:
        card.crtc_index = value;
        break;
    case CRTC_DATA:
        write_crtc(value);
        break;
    default:
        break;
    }
}

void outportw(uint16_t port, uint16_t value) {
    outportb(port, uint8_t(value & 0xFF));
    outportb(uint16_t(port + 1), uint8_t(value >> 8));
}

uint8_t inportb(uint16_t port) {
    switch (port) {
    case SEQUENCER_INDEX:
        return card.seq_index;
    case SEQUENCER_DATA:
        return card.seq[card.seq_index & 7];
    case DAC_READ_INDEX:
        return card.dac_state;
    case DAC_WRITE_INDEX:
        return uint8_t(card.dac_write / 3);
    case DAC_DATA:
        return read_dac();
    case MISC_OUTPUT_READ:
        return card.misc;
    case GRAPHICS_INDEX:
        return card.gc_index;
    case GRAPHICS_DATA:
        return card.gc[card.gc_index & 15];
    case CRTC_INDEX:
        return card.crtc_index;
    case CRTC_DATA:
        return card.crtc[card.crtc_index & 0x1F];
    case INPUT_STATUS_1:
        return read_input_status();
    default:
        return 0xFF;
    }
}

int vga_mode() {
    return card.mode;
}

const uint8_t* vga_plane(int plane) {
    vga_sync();
    return page(plane & 3);
}

const uint8_t* vga_dac() {
    return card.dac.data();
}

const uint8_t* vga_lfb() {
    return memory_host(LFB_LINEAR);
}

const uint8_t* vga_text() {
    return memory_host(TEXT_MEMORY);
}

uint8_t vga_sequencer(int index) {
    return card.seq[index & 7];
}

uint8_t vga_crtc(int index) {
    return card.crtc[index & 0x1F];
}

uint8_t vga_misc_output() {
    return card.misc;
}

uint64_t vga_retrace_count() {
    return card.retraces;
}
