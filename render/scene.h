// The scene that every subsystem shares: the picture of material indices, its bump map,
// the frame buffer, the shaded palette, the light colour and the mouse record the light follows.
#pragma once

#include <cstdint>

#include "formats/formats.h"

// 240 rows of 320 unsigned 8-bit values, row by row from the top.
typedef uint8_t PICTURE[SCREEN_H][SCREEN_W];

// Angles in units of pi/256 radians: horizontal first, then vertical.
struct POLARC {
    int32_t h;
    int32_t v;
};
static_assert(sizeof(POLARC) == 8);

typedef POLARC BUMPMAP[SCREEN_H][SCREEN_W];

// 128 shade levels by 256 materials of RGB 5:6:5 pixels, indexed [level][material].
typedef uint16_t SHADED_WPALETTE[128][256];

struct RGBTRIPEL {
    uint8_t r, g, b;
};
static_assert(sizeof(RGBTRIPEL) == 3);

// The record the mouse event routine keeps current; x within 0..319, y within 0..239.
struct MOUSE_DATA {
    int32_t x;
    int32_t y;
    int32_t buttons[3]; // left, right, middle: 1 pressed, 0 released
    int32_t changed;    // 1 after an event; the reader clears it
    int32_t x1, y1, x2, y2;
};
static_assert(sizeof(MOUSE_DATA) == 40);

extern PICTURE screen;  // material index per pixel
extern BUMPMAP bumpmap; // the scene's relief, angles already divided by bump_scale
extern uint16_t dblbuffer[SCREEN_H * SCREEN_W]; // the shaded frame, RGB 5:6:5
extern SHADED_WPALETTE palette;
extern RGBTRIPEL my_light;
// The light's colour when the terminal starts.
constexpr RGBTRIPEL START_LIGHT{250, 250, 0};
// Points at the live mouse record once the mouse event routine is installed.
extern MOUSE_DATA* volatile mouse_data;
