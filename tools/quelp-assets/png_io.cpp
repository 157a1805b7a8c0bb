// SDL2_image stays behind this file. Pictures are encoded into memory and written with
// write_file, so they are kept off a ballot like every other file the tool writes.
#include "tools/quelp-assets/png_io.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <memory>

#include "tools/common/files.h"

namespace quelp {

namespace {

// Lets unique_ptr release surfaces on each way out, exceptions included; unique_ptr does not call
// it for null.
struct SurfaceFreer {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFreer>;

// A surface SDL could not make (out of memory, a size it refuses) ends the command.
Surface made(const std::string& path, SDL_Surface* s) {
    if (!s) {
        throw FormatError(path + ": " + SDL_GetError());
    }
    return Surface(s);
}

// A picture as read: each pixel's colour, and its index when the picture has a palette.
struct Picture {
    int w = 0, h = 0;
    bool indexed = false;
    // Both vectors run row by row, w entries to a row. This one stays empty unless indexed is set;
    // rgb, as 0xRRGGBB, is filled for either kind.
    std::vector<uint8_t> index;
    std::vector<uint32_t> rgb;
};

// Read as every data file is (a regular file, never waiting on a FIFO), then decoded.
Picture load(const std::string& path, int w, int h) {
    std::vector<uint8_t> bytes = read_file(path);
    // SDL reads straight from bytes, which must therefore outlive the decoding. The final 1 makes
    // IMG_Load_RW close the stream, also when it fails.
    Surface s(IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1));
    if (!s) {
        throw FormatError(path + ": " + IMG_GetError());
    }
    // Checked before any pixel is touched, as the loops below run to the expected w and h and not
    // to the surface's own size.
    if (s->w != w || s->h != h) {
        throw FormatError(path + ": the picture is " + std::to_string(s->w) + " by " +
                          std::to_string(s->h) + " pixels, it must be " + std::to_string(w) +
                          " by " + std::to_string(h));
    }
    Picture p{w, h, s->format->BitsPerPixel == 8 && s->format->palette, {}, {}};
    if (p.indexed) {
        p.index.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // SDL may pad its rows, so the source steps by pitch while the vector is packed:
                // in both, x counts on from the row's start.
                p.index[size_t(y) * w + x] =
                    static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x];
            }
        }
    }
    // Converting brings palette, grey and colour pictures to one form. RGBA32 names the order of
    // the bytes in memory, so c[0] is red on machines of either byte order.
    Surface rgba = made(path, SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_RGBA32, 0));
    p.rgb.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + 4 * x;
            // Red 10, green 20, blue 30 become 0x0A141E. The fourth byte, alpha, is left out, so
            // transparency has no effect.
            p.rgb[size_t(y) * w + x] = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        }
    }
    return p;
}

bool grey(uint32_t c) {
    return (c >> 16 & 255) == (c & 255) && (c >> 8 & 255) == (c & 255);
}

// The grey levels of a picture whose every pixel is grey; else a complaint naming the first
// coloured pixel, and how to save the picture instead.
std::vector<uint8_t> grey_levels(const std::string& path, const Picture& p, const char* what,
                                 const char* instead) {
    auto coloured = std::find_if(p.rgb.begin(), p.rgb.end(), [](uint32_t c) { return !grey(c); });
    if (coloured != p.rgb.end()) {
        // The position in the vector gives back the pixel: with a width of 320, entry 645 is
        // column 5 of row 2.
        size_t at = size_t(coloured - p.rgb.begin());
        uint32_t c = *coloured;
        throw FormatError(path + ": the " + what + " is in colour (pixel " +
                          std::to_string(at % p.w) + "," + std::to_string(at / p.w) + " is " +
                          std::to_string(c >> 16) + "," + std::to_string(c >> 8 & 255) + "," +
                          std::to_string(c & 255) + "); save it " + instead);
    }
    std::vector<uint8_t> out(p.rgb.size());
    // In a grey pixel the three channels are equal, so the lowest byte is the level.
    std::transform(p.rgb.begin(), p.rgb.end(), out.begin(), [](uint32_t c) { return c & 255; });
    return out;
}

// An SDL_RWops that collects what is written to it.
struct Sink {
    std::vector<uint8_t> bytes;
    // Where the next write goes. A seek may put it before the end, to overwrite, or beyond it.
    size_t at = 0;
};

Sink& sink_of(SDL_RWops* rw) {
    return *static_cast<Sink*>(rw->hidden.unknown.data1);
}

size_t sink_write(SDL_RWops* rw, const void* data, size_t size, size_t count) {
    Sink& s = sink_of(rw);
    const auto* from = static_cast<const uint8_t*>(data);
    size_t n = size * count;
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps what
    // follows. A gap left by a seek past the end is filled with zeros.
    if (s.at + n > s.bytes.size()) {
        s.bytes.resize(s.at + n);
    }
    std::copy(from, from + n, s.bytes.begin() + long(s.at));
    s.at += n;
    // SDL2 expects the number of objects written, not of bytes.
    return count;
}

Sint64 sink_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    Sink& s = sink_of(rw);
    Sint64 base = whence == RW_SEEK_SET   ? 0
                  : whence == RW_SEEK_CUR ? Sint64(s.at)
                                          : Sint64(s.bytes.size());
    // A place before the start is refused and the position stays as it was; one past the end is
    // allowed.
    if (base + offset < 0) {
        return -1;
    }
    s.at = size_t(base + offset);
    return Sint64(s.at);
}

Sint64 sink_size(SDL_RWops* rw) {
    return Sint64(sink_of(rw).bytes.size());
}

// The stream is for writing only, so a read reports that nothing was read.
size_t sink_read(SDL_RWops*, void*, size_t, size_t) {
    return 0;
}

// Nothing to release here: the Sink is a local of save, and the SDL_RWops belongs to its
// unique_ptr.
int sink_close(SDL_RWops*) {
    return 0;
}

void save(const std::string& path, SDL_Surface* s) {
    Sink sink;
    // Declared after sink, so it is freed first and never points to a dead Sink. SDL_FreeRW frees
    // just the structure that SDL_AllocRW made.
    std::unique_ptr<SDL_RWops, void (*)(SDL_RWops*)> rw(SDL_AllocRW(), SDL_FreeRW);
    if (!rw) {
        throw FormatError(path + ": " + SDL_GetError());
    }
    rw->size = sink_size;
    rw->seek = sink_seek;
    rw->read = sink_read;
    rw->write = sink_write;
    rw->close = sink_close;
    rw->hidden.unknown.data1 = &sink;
    // The 0 tells SDL2_image not to close the stream, which the unique_ptr frees. The file is
    // written only after encoding succeeds, so a failure there leaves an existing picture alone.
    if (IMG_SavePNG_RW(s, rw.get(), 0) != 0) {
        throw FormatError(path + ": " + IMG_GetError());
    }
    write_file(path, sink.bytes);
}

// bytes must hold at least w * h indices, row by row. They are copied as they are; the palette
// changes only how they look.
Surface indexed_surface(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h,
                        const std::array<uint32_t, 256>& palette) {
    Surface s = made(path, SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8));
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) {
        // Each cast keeps the low eight bits: 0x123456 gives 0x12, 0x34 and 0x56.
        colours[i] = SDL_Color{uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8),
                               uint8_t(palette[i]), 255};
    }
    SDL_SetPaletteColors(s->format->palette, colours, 0, 256);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = bytes[size_t(y) * w + x];
        }
    }
    return s;
}

} // namespace

std::vector<uint8_t> read_material_png(const std::string& path) {
    Picture p = load(path, SCREEN_W, SCREEN_H);
    // Decided before the grey test, because a palette may show the materials in any colours and
    // grey_levels would refuse those.
    if (p.indexed) {
        return p.index;
    }
    return grey_levels(path, p, "material picture",
                       "with indexed colours (the index is the material) or in greys (the grey "
                       "level is the material)");
}

std::vector<uint8_t> read_height_png(const std::string& path) {
    // Works from the colours even when the picture has a palette: a height is the grey that an
    // index shows, not the index.
    return grey_levels(path, load(path, SCREEN_W, SCREEN_H), "height picture",
                       "in greys (the grey level is the height)");
}

std::vector<uint32_t> read_rgb_png(const std::string& path, int w, int h) {
    return load(path, w, h).rgb;
}

void write_grey_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h) {
    std::array<uint32_t, 256> grey;
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry 200 becomes 0xC8C8C8, so index and grey level are the same number and either way
        // of reading gives the byte back.
        grey[i] = i << 16 | i << 8 | i;
    }
    write_indexed_png(path, bytes, w, h, grey);
}

void write_indexed_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h,
                       const std::array<uint32_t, 256>& palette) {
    // The temporary surface lives until the whole statement ends, so the bare pointer stays valid
    // throughout save.
    save(path, indexed_surface(path, bytes, w, h, palette).get());
}

void write_rgb_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
    Surface s = made(path, SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p = pixels[size_t(y) * w + x];
            // Three bytes a pixel in the order red, green, blue, with rows again stepped by pitch
            // because 3 * w may be padded.
            uint8_t* d = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 3 * x;
            d[0] = uint8_t(p >> 16);
            d[1] = uint8_t(p >> 8);
            d[2] = uint8_t(p);
        }
    }
    save(path, s.get());
}

} // namespace quelp
