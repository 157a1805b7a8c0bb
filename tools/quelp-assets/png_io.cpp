// SDL2_image stays behind this file.
#include "tools/quelp-assets/png_io.h"

#include <SDL.h>
#include <SDL_image.h>

#include <memory>

#include "tools/common/files.h"

namespace quelp {

namespace {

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

void save(const std::string& path, SDL_Surface* s) {
    if (IMG_SavePNG(s, path.c_str()) != 0) {
        throw FormatError(path + ": " + IMG_GetError());
    }
}

} // namespace

std::vector<uint8_t> read_grey_png(const std::string& path, int w, int h) {
    Surface s(IMG_Load(path.c_str()));
    if (!s) {
        throw FormatError(path + ": " + IMG_GetError());
    }
    if (s->w != w || s->h != h) {
        throw FormatError(path + ": the picture is " + std::to_string(s->w) + " by " +
                          std::to_string(s->h) + " pixels, it must be " + std::to_string(w) +
                          " by " + std::to_string(h));
    }
    std::vector<uint8_t> out(size_t(w) * h);
    if (s->format->BitsPerPixel == 8) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                out[size_t(y) * w + x] = static_cast<const uint8_t*>(s->pixels)[y * s->pitch + x];
            }
        }
        return out;
    }
    Surface rgba = made(path, SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_RGBA32, 0));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out[size_t(y) * w + x] =
                static_cast<const uint8_t*>(rgba->pixels)[y * rgba->pitch + 4 * x];
        }
    }
    return out;
}

void write_grey_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h) {
    Surface s = made(path, SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8));
    SDL_Color grey[256];
    for (int i = 0; i < 256; ++i) {
        grey[i] = SDL_Color{uint8_t(i), uint8_t(i), uint8_t(i), 255};
    }
    SDL_SetPaletteColors(s->format->palette, grey, 0, 256);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = bytes[size_t(y) * w + x];
        }
    }
    save(path, s.get());
}

void write_rgb_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
    Surface s = made(path, SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p = pixels[size_t(y) * w + x];
            uint8_t* d = static_cast<uint8_t*>(s->pixels) + y * s->pitch + 3 * x;
            d[0] = uint8_t(p >> 16);
            d[1] = uint8_t(p >> 8);
            d[2] = uint8_t(p);
        }
    }
    save(path, s.get());
}

} // namespace quelp
