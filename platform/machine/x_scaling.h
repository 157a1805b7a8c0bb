// The X server widening the hicolor frame itself (RENDER, nearest neighbour, a whole factor):
// the window is sent the card's pixels as they are, an eighteenth of the bytes at the default
// 3x, and a party's Xorg widens on the graphics card. Only the window and its scan-out use it.
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"

struct SDL_Window;

// Whether the window's X server can take over the widening: an X11 window, RENDER and shared
// memory on the server, and xRGB pixels. Nothing is left behind when it cannot.
bool x_scaling_open(SDL_Window* window);
void x_scaling_close();
bool x_scaling_active();
// Row y of the frame as the server is sent it, FRAME_WIDTH pixels of RGB 5:6:5.
uint16_t* x_scaling_row(int y);
// Frame pixels [x0, x1) x [y0, y1).
struct FRAME_AREA {
    int x0, y0, x1, y1;
};
// The window of width x height outside the frame rectangle painted black, with the next show.
void x_scaling_border(DISPLAY_RECT frame, int width, int height);
// The area to the server, widened there into the frame rectangle. Returns once the server has
// it, so the rows can be written again; false if the server failed, which ends the scaling.
bool x_scaling_show(FRAME_AREA area, DISPLAY_RECT frame);
