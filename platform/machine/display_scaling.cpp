// The scaling and widening of the frame into the window's pixels: where the 4:3 frame lies at a
// whole factor, any mode's picture by nearest neighbour, and the hicolor frame, the path that
// runs at every retrace while the program shows frames, widened block by block.
#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/machine/display_parts.h"

namespace {

std::vector<uint32_t> line_buffer; // one widened line of the frame

int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The conversion is plain arithmetic, so the compiler vectorises it; the factor is a template
// argument for the common sizes, so the widening unrolls.
void convert_row(const uint16_t* src, uint32_t* out) {
    for (int x = 0; x < FRAME_WIDTH; x++) {
        out[x] = 0xFF000000u | hicolor_rgb(src[x]);
    }
}

template <int S> void widen_row(const uint16_t* src, uint32_t* out, int s) {
    alignas(16) uint32_t converted[FRAME_WIDTH];
    convert_row(src, converted);
    const int n = S ? S : s;
    for (int x = 0; x < FRAME_WIDTH; x++, out += n) {
        for (int k = 0; k < n; k++) {
            out[k] = converted[x];
        }
    }
}

// The window's pixels are only ever written: streaming stores spare the processor reading
// every line into its cache first, which costs as much as the writing.
void store_line(uint8_t* to, const uint32_t* line, size_t bytes) {
#ifdef __SSE2__
    if ((reinterpret_cast<uintptr_t>(to) & 15) == 0 && bytes % 16 == 0) {
        auto* out = reinterpret_cast<__m128i*>(to);
        auto* in = reinterpret_cast<const __m128i*>(line);
        for (size_t i = 0; i < bytes / 16; i++) {
            _mm_stream_si128(out + i, _mm_load_si128(in + i));
        }
        return;
    }
#endif
    std::memcpy(to, line, bytes);
}

#ifdef __SSE2__
// Four hicolor pixels as four 0xFFRRGGBB, each channel widened as hicolor_rgb does.
__m128i widen_four(const uint16_t* src) {
    __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                   _mm_setzero_si128());
    __m128i r = _mm_srli_epi32(v, 11);
    __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(63));
    __m128i b = _mm_and_si128(v, _mm_set1_epi32(31));
    r = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
    g = _mm_or_si128(_mm_slli_epi32(g, 2), _mm_srli_epi32(g, 4));
    b = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
    __m128i rg = _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8));
    return _mm_or_si128(_mm_or_si128(rg, b), _mm_set1_epi32(int(0xFF000000u)));
}

// The default 3x window: pixels [from, to) of a frame row (a multiple of four) widened in
// registers and streamed into the three window lines from `line`, 16-byte aligned, with no line
// buffer in between.
void store_row_x3(const uint16_t* row, int from, int to, uint8_t* line, size_t pitch) {
    for (int x = from; x < to; x += 4) {
        __m128i p = widen_four(row + x);
        __m128i a = _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0));
        __m128i b = _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1));
        __m128i c = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2));
        for (int k = 0; k < 3; k++) {
            auto* out = reinterpret_cast<__m128i*>(line + k * pitch + size_t(x) * 12);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
        }
    }
}
#endif

} // namespace

DISPLAY_RECT display_frame_rect(int width, int height) {
    int scale = std::max(1, std::min(width / FRAME_WIDTH, height / FRAME_HEIGHT));
    int w = FRAME_WIDTH * scale, h = FRAME_HEIGHT * scale;
    return {(width - w) / 2, (height - h) / 2, w, h};
}

void display_window_to_frame(int wx, int wy, int width, int height, int* fx, int* fy) {
    DISPLAY_RECT r = display_frame_rect(width, height);
    *fx = floor_div((wx - r.x) * FRAME_WIDTH, r.w);
    *fy = floor_div((wy - r.y) * FRAME_HEIGHT, r.h);
}

// Rows that repeat a source row are copied from the row above.
void scale_picture(const SCREEN_PICTURE& p, uint8_t* pixels, int pitch, int sw, int sh) {
    DISPLAY_RECT r = display_frame_rect(sw, sh);
    int x0 = std::max(0, -r.x), x1 = std::min(r.w, sw - r.x);
    int y0 = std::max(0, -r.y), y1 = std::min(r.h, sh - r.y);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    std::vector<int> column(size_t(x1 - x0));
    for (int ox = x0; ox < x1; ox++) {
        column[size_t(ox - x0)] = int(int64_t(ox) * p.width / r.w);
    }
    int previous = -1;
    uint32_t* previous_row = nullptr;
    for (int oy = y0; oy < y1; oy++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(r.y + oy) * pitch) + r.x + x0;
        int sy = int(int64_t(oy) * p.height / r.h);
        if (sy == previous) {
            std::memcpy(row, previous_row, column.size() * 4);
        } else {
            const uint32_t* src = &p.pixels[size_t(sy) * p.width];
            for (size_t i = 0; i < column.size(); i++) {
                row[i] = src[column[i]] | 0xFF000000u;
            }
        }
        previous = sy;
        previous_row = row;
    }
}

bool hicolor_blocks_changed(const uint16_t* row, uint16_t* shown, bool* changed) {
    bool any = false;
    for (int b = 0; b < FRAME_WIDTH / HELD_BLOCK; b++) {
        const size_t at = size_t(b) * HELD_BLOCK, bytes = HELD_BLOCK * sizeof(uint16_t);
        changed[b] = !shown || std::memcmp(row + at, shown + at, bytes) != 0;
        if (changed[b] && shown) {
            std::memcpy(shown + at, row + at, bytes);
        }
        any |= changed[b];
    }
    return any;
}

// A light moving over the scene changes most of a frame's blocks but not all, and the stores
// are most of the scan-out's cost.
bool widen_hicolor(const uint16_t* frame, uint8_t* pixels, int pitch, DISPLAY_RECT r,
                   uint16_t* shown) {
    int s = r.w / FRAME_WIDTH;
    auto widen = s == 1   ? widen_row<1>
                 : s == 2 ? widen_row<2>
                 : s == 3 ? widen_row<3>
                 : s == 4 ? widen_row<4>
                          : widen_row<0>;
    line_buffer.resize(size_t(r.w) + 4);
    uint32_t* line = line_buffer.data() +
                     ((16 - (reinterpret_cast<uintptr_t>(line_buffer.data()) & 15)) & 15) / 4;
    bool any = false;
    const size_t block_bytes = size_t(HELD_BLOCK) * s * 4;
    bool changed[FRAME_WIDTH / HELD_BLOCK + 1];
    uint8_t* frame_origin = pixels + size_t(r.y) * pitch + size_t(r.x) * 4;
#ifdef __SSE2__
    bool in_registers =
        s == 3 && (reinterpret_cast<uintptr_t>(frame_origin) & 15) == 0 && pitch % 16 == 0;
#else
    bool in_registers = false;
#endif
    for (int y = 0; y < FRAME_HEIGHT; y++) {
        const uint16_t* row = frame + y * FRAME_WIDTH;
        if (!hicolor_blocks_changed(row, shown ? shown + y * FRAME_WIDTH : nullptr, changed)) {
            continue;
        }
        any = true;
        uint8_t* at = frame_origin + size_t(y) * s * pitch;
        if (!in_registers) {
            widen(row, line, s);
        }
        changed[FRAME_WIDTH / HELD_BLOCK] = false;
        for (int b = 0; b < FRAME_WIDTH / HELD_BLOCK;) {
            int end = b;
            while (changed[end]) {
                end++;
            }
#ifdef __SSE2__
            if (in_registers && end > b) {
                store_row_x3(row, b * HELD_BLOCK, end * HELD_BLOCK, at, size_t(pitch));
            }
#endif
            for (int k = 0; !in_registers && end > b && k < s; k++) {
                store_line(at + size_t(k) * pitch + size_t(b) * block_bytes,
                           line + size_t(b) * HELD_BLOCK * s, size_t(end - b) * block_bytes);
            }
            b = end + 1;
        }
    }
#ifdef __SSE2__
    _mm_sfence();
#endif
    return any;
}
