// The bump font: loading quelp.bft with its heights turned into relief, and composing a
// text of glyph codes into one string sprite.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "font/font.h"
#include "platform/runtime.h"
#include "render/render.h"

namespace {

std::string last_error;

int fail(const char* fname, const std::string& what) {
    last_error = std::string(fname) + ": " + what;
    return -1;
}

bool read_all(int fd, void* buffer, size_t count) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        ssize_t got = read(fd, at, count);
        if (got <= 0)
            return false;
        at += got;
        count -= size_t(got);
    }
    return true;
}

// A glyph's first and last columns see their neighbours in the adjacent glyphs: the strip
// is one picture, and blank columns keep the glyphs apart.
void fill_relief(POLARC* relief, const uint8_t* height, int w, int h) {
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const size_t i = size_t(y) * w + x;
            if (height[i] == 0) {
                relief[i].h = NO_RELIEF;
                continue;
            }
            relief[i].h = slope_angle(height[i + 1] - height[i - 1]);
            relief[i].v = slope_angle(height[i + w] - height[i - w]);
        }
}

void mark_frame(POLARC* relief, int w, int h) {
    for (int y = 0; y < h; ++y) {
        relief[size_t(y) * w].h = NO_RELIEF;
        relief[size_t(y) * w + w - 1].h = NO_RELIEF;
    }
    for (int x = 0; x < w; ++x) {
        relief[x].h = NO_RELIEF;
        relief[size_t(h - 1) * w + x].h = NO_RELIEF;
    }
}

void divide_relief(POLARC* relief, size_t cells) {
    for (size_t i = 0; i < cells; ++i)
        if (relief[i].h != NO_RELIEF) {
            relief[i].h /= bump_scale;
            relief[i].v /= bump_scale;
        }
}

// What is wrong with a strip of w by h in a file of file_size bytes; empty when nothing.
std::string size_problem(int32_t w, int32_t h, long long file_size) {
    if (w <= 0 || w % FONT_GLYPHS != 0)
        return "width " + std::to_string(w) + " is not a positive multiple of 40";
    if (h <= 0)
        return "height " + std::to_string(h) + " is not positive";
    const long long needed = 8 + 2LL * w * h;
    if (file_size < needed)
        return "holds " + std::to_string(file_size) + " bytes, " + std::to_string(w) + " x " +
               std::to_string(h) + " needs " + std::to_string(needed);
    return {};
}

int read_font(const char* fname, int fd, BSPRITE* where) {
    int32_t size[2];
    if (!read_all(fd, size, sizeof size))
        return fail(fname, "too short for its 8-byte header");
    const int32_t w = size[0], h = size[1];
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(fname, "cannot read its length");
    const std::string problem = size_problem(w, h, st.st_size);
    if (!problem.empty())
        return fail(fname, problem);
    const size_t cells = size_t(w) * size_t(h);
    auto* pic = static_cast<uint8_t*>(xmalloc(cells));
    auto* relief = static_cast<POLARC*>(xmalloc(cells * sizeof(POLARC)));
    auto* height = static_cast<uint8_t*>(xmalloc(cells));
    if (!read_all(fd, pic, cells) || !read_all(fd, height, cells)) {
        xfree(pic), xfree(relief), xfree(height);
        return fail(fname, "ended before its planes");
    }
    std::memset(relief, 0, cells * sizeof(POLARC));
    fill_relief(relief, height, w, h);
    mark_frame(relief, w, h);
    divide_relief(relief, cells);
    xfree(height);
    *where = BSPRITE{w / FONT_GLYPHS, h, pic, relief};
    return 0;
}

} // namespace

int loadfont(const char* fname, BSPRITE* where) {
    *where = BSPRITE{0, 0, nullptr, nullptr};
    const int fd = open(fname, O_RDONLY);
    if (fd < 0)
        return fail(fname, std::string("cannot open: ") + std::strerror(errno));
    const int result = read_font(fname, fd, where);
    close(fd);
    return result;
}

const char* font_error() {
    return last_error.c_str();
}

namespace {

// Copies glyph g of the font into the cell of letter i, or blanks that cell when the font
// has no such glyph.
void put_glyph(const BSPRITE& font, int g, size_t i, BSPRITE* where) {
    const size_t w = size_t(std::max(font.xsize, 0)), width = size_t(where->xsize);
    const bool drawn = g >= 1 && g < FONT_GLYPHS;
    for (size_t y = 0; y < size_t(where->ysize); ++y) {
        uint8_t* pic = where->pic + y * width + i * w;
        POLARC* relief = where->bumpmap + y * width + i * w;
        if (!drawn) {
            std::fill_n(pic, w, 0);
            std::fill_n(relief, w, POLARC{NO_RELIEF, 0});
            continue;
        }
        const size_t from = y * FONT_GLYPHS * w + size_t(g) * w;
        std::copy_n(font.pic + from, w, pic);
        std::copy_n(font.bumpmap + from, w, relief);
    }
}

} // namespace

void genstring(BSPRITE font, const uint8_t* letters, BSPRITE* where) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(letters));
    const size_t w = size_t(std::max(font.xsize, 0)), rows = size_t(std::max(font.ysize, 0));
    const size_t cells = n * w * rows;
    where->xsize = int32_t(n * w);
    where->ysize = int32_t(rows);
    where->pic = static_cast<uint8_t*>(xmalloc(cells));
    where->bumpmap = static_cast<POLARC*>(xmalloc(cells * sizeof(POLARC)));
    for (size_t i = 0; i < n; ++i)
        put_glyph(font, int8_t(letters[i]), i, where);
}
