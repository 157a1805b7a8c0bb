// The wait both drivers share: a frame is written from the start of a vertical retrace, so the
// picture never tears while the beam runs over it.
#pragma once

#include "platform/ports.h"

// Lets a retrace in progress end first: the copy must get the whole of a new one.
inline void wait_vertical_retrace() {
    while (inportb(INPUT_STATUS_1) & VERTICAL_RETRACE) {
    }
    while (!(inportb(INPUT_STATUS_1) & VERTICAL_RETRACE)) {
    }
}
