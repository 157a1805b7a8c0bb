// The window's files among themselves, one concern a file: the window (display.cpp), its input
// (display_input.cpp), what it shows of the card (display_scan_out.cpp), the pixel loops that
// scale and widen the frame (display_scaling.cpp), its pictures as files (display_screenshots.cpp).
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"

struct SDL_Window;
union SDL_Event;

// No file calls one above it: the window, which owns the SDL window and hands it down, then its
// input and its scan-out, then the pixel loops and the pictures as files.

// What the platform's own keys ask of the window itself.
enum class WINDOW_ASKS { NOTHING, FULL_SCREEN_OR_BACK };
// A key, text, a pointer move or a button in the window as the machine's input; any other event
// is left alone. The platform's own keys are taken here and never reach the program.
WINDOW_ASKS display_input(const SDL_Event& e, SDL_Window* window);
// A new window: no text is still to be swallowed for a key already taken.
void display_input_reset();

// display_scan_out's work, into that window.
bool display_scan_out_into(SDL_Window* window, bool look);
// The whole window painted at the next scan-out, border included: it was uncovered, resized or
// taken to or from full screen.
void display_repaint();
// A new window, which shows nothing yet.
void display_scan_out_reset();

// The pixel loops, pure: nothing but the memory handed in is read or written. Blocks of
// HELD_BLOCK pixels are what a scan-out compares and stores.
constexpr int HELD_BLOCK = 8;
// Nearest neighbour into the frame rectangle of a surface of sw x sh xRGB pixels, clipped to it.
void scale_picture(const SCREEN_PICTURE& p, uint8_t* pixels, int pitch, int sw, int sh);
// Which blocks of a frame row differ from the row the window shows (all of them without one);
// the shown row takes them. Returns whether any does.
bool hicolor_blocks_changed(const uint16_t* row, uint16_t* shown, bool* changed);
// The hicolor frame (FRAME_WIDTH x FRAME_HEIGHT, RGB 5:6:5) widened by a whole factor into the
// rectangle r of xRGB pixels, which lies inside them. Only the blocks that differ from `shown`
// (which takes them) are stored; without it, all. Returns whether anything was stored.
bool widen_hicolor(const uint16_t* frame, uint8_t* pixels, int pitch, DISPLAY_RECT r,
                   uint16_t* shown);

// QUELP_FRAMES: the folder that every frame shown is recorded into, made when missing; false,
// said on standard error, when it cannot be written.
bool display_frames_prepare();
// F12: the card's picture as the next free quelp-NNNN.png.
void display_screenshot();
// Whether the frames the window shows are recorded now, and the next of them.
bool display_recording();
void display_record_frame(const SCREEN_PICTURE& p);
