// What the card shows, as the mode's own picture in 32-bit RGB: text mode through the font,
// chain-4 and planar 256-colour modes through the DAC, mode 0x136 from the frame buffer.
// The display scales it; screenshots and recorded frames store it as it is.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/text_font.h"
#include "platform/machine/vga.h"
#include "platform/ports.h"

namespace {

// The 256-colour modes are as wide as the frame; mode 13h has 200 lines, the planar mode up to
// 480, as many as the CRTC sets.
constexpr int MODE_13H_LINES = 200;
constexpr int PLANAR_MAX_LINES = 480;
constexpr uint8_t CRTC_OVERFLOW = 0x07;
constexpr uint8_t CRTC_MAX_SCAN_LINE = 0x09;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint8_t CRTC_DISPLAY_END = 0x12;
constexpr uint8_t CRTC_OFFSET = 0x13;

constexpr uint32_t TEXT_COLOURS[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

uint32_t dac_colour(const uint8_t* dac, uint8_t index) {
    const uint8_t* e = dac + index * 3;
    auto widen = [](uint8_t c) { return uint32_t((c << 2) | (c >> 4)); };
    return widen(e[0]) << 16 | widen(e[1]) << 8 | widen(e[2]);
}

void text_picture(SCREEN_PICTURE& p) {
    p.width = 640;
    p.height = 400;
    p.pixels.resize(size_t(p.width) * p.height);
    const uint8_t* text = vga_text();
    for (int row = 0; row < 25; row++) {
        for (int col = 0; col < 80; col++) {
            uint8_t ch = text[(row * 80 + col) * 2];
            uint8_t attr = text[(row * 80 + col) * 2 + 1];
            uint32_t fg = TEXT_COLOURS[attr & 15], bg = TEXT_COLOURS[attr >> 4];
            for (int y = 0; y < 16; y++) {
                uint32_t* out = &p.pixels[size_t(row * 16 + y) * 640 + col * 8];
                for (int x = 0; x < 8; x++) {
                    out[x] = (TEXT_FONT[ch][y] & (0x80 >> x)) ? fg : bg;
                }
            }
        }
    }
}

void chained_picture(SCREEN_PICTURE& p) {
    p.width = FRAME_WIDTH;
    p.height = MODE_13H_LINES;
    p.pixels.resize(size_t(p.width) * p.height);
    const uint8_t* memory = vga_chain();
    const uint8_t* dac = vga_dac();
    for (size_t i = 0; i < p.pixels.size(); i++) {
        p.pixels[i] = dac_colour(dac, memory[i]);
    }
}

// Lines from the CRTC: vertical display end (with its overflow bits), line doubling and
// the row offset decide how many lines the planes give and where each starts.
int planar_lines() {
    uint8_t overflow = vga_crtc(CRTC_OVERFLOW);
    int end = vga_crtc(CRTC_DISPLAY_END) | (overflow & 0x02) << 7 | (overflow & 0x40) << 3;
    uint8_t scan_line = vga_crtc(CRTC_MAX_SCAN_LINE);
    int repeat = (scan_line & 0x1F) + 1;
    if (scan_line & 0x80) {
        repeat *= 2;
    }
    return std::clamp((end + 1) / repeat, 1, PLANAR_MAX_LINES);
}

void planar_picture(SCREEN_PICTURE& p) {
    p.width = FRAME_WIDTH;
    p.height = planar_lines();
    p.pixels.resize(size_t(p.width) * p.height);
    const uint8_t* planes[4] = {vga_plane(0), vga_plane(1), vga_plane(2), vga_plane(3)};
    const uint8_t* dac = vga_dac();
    uint32_t stride = vga_crtc(CRTC_OFFSET) * 2u;
    uint32_t start = uint32_t(vga_crtc(CRTC_START_HIGH)) << 8 | vga_crtc(CRTC_START_LOW);
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < FRAME_WIDTH; x++) {
            uint32_t at = (start + y * stride + x / 4) & (PLANE_SIZE - 1);
            p.pixels[size_t(y) * FRAME_WIDTH + x] = dac_colour(dac, planes[x & 3][at]);
        }
    }
}

// RGB 5:6:5 to 0xRRGGBB for every pixel value.
const uint32_t* hicolor_table() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        for (uint32_t v = 0; v < 65536; v++) {
            t[v] = hicolor_rgb(v);
        }
        return t;
    }();
    return table.data();
}

void hicolor_picture(SCREEN_PICTURE& p) {
    p.width = FRAME_WIDTH;
    p.height = FRAME_HEIGHT;
    p.pixels.resize(size_t(p.width) * p.height);
    const uint8_t* lfb = vga_lfb();
    const uint32_t* rgb = hicolor_table();
    for (size_t i = 0; i < p.pixels.size(); i++) {
        p.pixels[i] = rgb[lfb[i * 2] | lfb[i * 2 + 1] << 8];
    }
}

struct SPAN {
    const uint8_t* bytes;
    size_t size;
};

// The pieces of card state and memory that the current mode's picture is made of: the header,
// the registers, the DAC and four planes at most. Made at every pump, so nothing is allocated.
struct SPANS {
    std::array<SPAN, 7> span;
    size_t count = 0;
    void add(const uint8_t* bytes, size_t size) { span[count++] = {bytes, size}; }
};

// The mode and the sequencer's memory mode: the first two bytes of every copy.
constexpr size_t MODE_HEADER = 2;
void mode_header(uint8_t* header) {
    header[0] = uint8_t(vga_mode());
    header[1] = vga_sequencer(SEQ_MEMORY_MODE);
}

SPANS picture_spans(uint8_t* header, size_t header_size) {
    int mode = vga_mode();
    mode_header(header);
    SPANS spans;
    spans.add(header, MODE_HEADER);
    if (mode == MODE_136) {
        spans.add(vga_lfb(), MODE_136_PITCH * FRAME_HEIGHT);
    } else if (mode == 0x13) {
        for (size_t i = 0; i < header_size - MODE_HEADER; i++) {
            header[MODE_HEADER + i] = vga_crtc(int(i));
        }
        spans.add(header + MODE_HEADER, header_size - MODE_HEADER);
        spans.add(vga_dac(), 768);
        if (vga_sequencer(SEQ_MEMORY_MODE) & SEQ_CHAIN_4) {
            spans.add(vga_chain(), FRAME_WIDTH * MODE_13H_LINES);
        } else {
            for (int p = 0; p < 4; p++) {
                spans.add(vga_plane(p), PLANE_SIZE);
            }
        }
    } else {
        spans.add(vga_text(), 4000);
    }
    return spans;
}

} // namespace

void vga_picture(SCREEN_PICTURE& picture) {
    switch (vga_mode()) {
    case MODE_136:
        hicolor_picture(picture);
        break;
    case 0x13:
        if (vga_sequencer(SEQ_MEMORY_MODE) & SEQ_CHAIN_4) {
            chained_picture(picture);
        } else {
            planar_picture(picture);
        }
        break;
    default:
        text_picture(picture);
        break;
    }
}

// An unchanged picture costs one comparison and no copy.
bool vga_picture_changed(std::vector<uint8_t>& copy) {
    uint8_t header[MODE_HEADER + 0x19];
    SPANS spans = picture_spans(header, sizeof header);
    size_t total = 0;
    for (size_t i = 0; i < spans.count; i++) {
        total += spans.span[i].size;
    }
    bool same = copy.size() == total;
    for (size_t at = 0, i = 0; same && i < spans.count; at += spans.span[i++].size) {
        same = std::memcmp(copy.data() + at, spans.span[i].bytes, spans.span[i].size) == 0;
    }
    if (same) {
        return false;
    }
    copy.resize(total);
    for (size_t at = 0, i = 0; i < spans.count; at += spans.span[i++].size) {
        std::memcpy(copy.data() + at, spans.span[i].bytes, spans.span[i].size);
    }
    return true;
}

uint16_t* vga_hicolor_in_copy(std::vector<uint8_t>& copy) {
    uint8_t header[MODE_HEADER];
    mode_header(header);
    if (vga_mode() != MODE_136 || copy.size() != MODE_HEADER + MODE_136_PITCH * FRAME_HEIGHT ||
        std::memcmp(copy.data(), header, MODE_HEADER) != 0) {
        return nullptr;
    }
    return reinterpret_cast<uint16_t*>(copy.data() + MODE_HEADER);
}
