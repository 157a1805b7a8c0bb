// Video output as the rest of the terminal uses it: a display driver chosen once at start-up,
// every finished frame of dblbuffer shown whole, and text mode back at the end.
#pragma once

// Chooses the driver, the VESA 320x240 hicolor mode or else the tweaked 320x480 VGA mode,
// and leaves the display in its mode; needs near-pointer access on. Returns 0, or -1 when the
// run time's transfer buffer is 1024 bytes or smaller, with no driver chosen and the display
// untouched.
int ll_init();
// Shows the whole of dblbuffer (render/scene.h) from the start of the next vertical retrace;
// the frame buffer may be drawn again as soon as it returns. Without a chosen driver it does
// nothing.
void showscreen();
// Text mode 3, whichever driver ran (or none).
void ll_exit();
