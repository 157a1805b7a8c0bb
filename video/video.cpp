// The driver table, the driver search at start-up, frame presentation and the return to text
// mode. The drivers themselves live in vesa.cpp and vga_fake.cpp.
#include "video/drivers.h"

uint32_t tb_linear;
uint8_t* tb_ptr;
uint8_t* page0_offset;

const INIT_OP init_ptr[DRIVERS] = {init_32024016, init_fake1};
const PRESENT_OP showscreen_ptr[DRIVERS] = {showscreen_32024016, showscreen_fake1};
PRESENT_OP _showscreen;

// The VBE calls return their mode information through this buffer, and a small one
// cannot hold it.
constexpr uint32_t MIN_TRANSFER_BUFFER = 1024;

int ll_init() {
    if (transfer_buffer_size() <= MIN_TRANSFER_BUFFER) {
        return -1;
    }
    tb_linear = transfer_buffer_linear();
    tb_ptr = near_ptr(tb_linear);
    ll_init_asm();
    return 0;
}

// The last driver cannot fail, so the search always ends inside the table.
void ll_init_asm() {
    for (int i = 0; i < DRIVERS; ++i) {
        if (init_ptr[i]() == 0) {
            _showscreen = showscreen_ptr[i];
            return;
        }
    }
}

// Without a chosen driver there is no screen to show the frame on; the call does nothing.
void showscreen() {
    if (_showscreen) {
        _showscreen();
    }
}

void ll_exit() {
    VESA_exitmode();
}
