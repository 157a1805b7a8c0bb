// Storage for the shared scene; zero until start-up fills it.
#include "render/scene.h"

PICTURE screen;
BUMPMAP bumpmap;
uint16_t dblbuffer[SCREEN_H * SCREEN_W];
SHADED_WPALETTE palette;
RGBTRIPEL my_light;
MOUSE_DATA* volatile mouse_data;
