// The linear address space as one host region, and the DPMI host services over it:
// conventional memory by paragraphs, the transfer buffer, physical mappings, real-mode
// interrupts and far calls into native routines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/vga.h"
#include "platform/pc.h"

namespace {

// Free conventional memory: above the transfer buffer, below the VGA window.
constexpr uint32_t ARENA_START = TRANSFER_BUFFER + TRANSFER_BUFFER_MAX;
constexpr uint32_t ARENA_END = 0xA0000;

struct DOS_BLOCK {
    uint32_t segment;
    uint32_t paragraphs;
    int selector;
};

uint8_t* region;
std::vector<DOS_BLOCK> dos_blocks; // sorted by segment
int next_selector;
std::map<uint16_t, NATIVE_ROUTINE> native_routines;

uint8_t* map_region() {
    void* p =
        mmap(nullptr, MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("quelp: cannot reserve the PC's memory");
        std::exit(1);
    }
    return static_cast<uint8_t*>(p);
}

// First fit: the lowest gap between blocks that holds the request.
uint32_t find_gap(uint32_t paragraphs) {
    uint32_t start = ARENA_START >> 4;
    for (const DOS_BLOCK& b : dos_blocks) {
        if (b.segment - start >= paragraphs) {
            return start;
        }
        start = b.segment + b.paragraphs;
    }
    return (ARENA_END >> 4) - start >= paragraphs ? start : 0;
}

} // namespace

uint8_t* memory_host(uint32_t linear) {
    return region + linear;
}

void memory_reset() {
    if (!region) {
        region = map_region();
    }
    std::memset(region, 0, MEMORY_SIZE);
    dos_blocks.clear();
    next_selector = 0x100;
    native_routines.clear();
}

int nearptr_enable() {
    return 1;
}

// The host memory stays reachable; the program keeps its own discipline about using it.
void nearptr_disable() {}

uintptr_t base_address() {
    return uintptr_t(0) - reinterpret_cast<uintptr_t>(region);
}

uint32_t transfer_buffer_linear() {
    return TRANSFER_BUFFER;
}

uint32_t transfer_buffer_size() {
    return std::min(pc_config.transfer_buffer_size, TRANSFER_BUFFER_MAX);
}

int dpmi_allocate_dos_memory(int paragraphs, int* selector) {
    if (paragraphs <= 0 || paragraphs > 0xFFFF) {
        return -1;
    }
    uint32_t segment = find_gap(uint32_t(paragraphs));
    if (!segment) {
        return -1;
    }
    DOS_BLOCK block{segment, uint32_t(paragraphs), next_selector};
    next_selector += 8;
    auto at = std::lower_bound(dos_blocks.begin(), dos_blocks.end(), segment,
                               [](const DOS_BLOCK& b, uint32_t s) { return b.segment < s; });
    dos_blocks.insert(at, block);
    *selector = block.selector;
    return int(segment);
}

int dpmi_free_dos_memory(int selector) {
    auto at = std::find_if(dos_blocks.begin(), dos_blocks.end(),
                           [selector](const DOS_BLOCK& b) { return b.selector == selector; });
    if (at == dos_blocks.end()) {
        return -1;
    }
    dos_blocks.erase(at);
    return 0;
}

// The frame buffer is the only device memory above the first megabyte; memory below it is
// already addressable at its own linear address.
int dpmi_physical_address_mapping(uint32_t physical, uint32_t size, uint32_t* linear) {
    if (size == 0) {
        return -1;
    }
    if (physical == LFB_PHYSICAL && size <= LFB_SIZE && !pc_config.lfb_mapping_fails) {
        *linear = LFB_LINEAR;
        return 0;
    }
    if (physical < LFB_LINEAR && size <= LFB_LINEAR - physical) {
        *linear = physical;
        return 0;
    }
    return -1;
}

int dpmi_simulate_real_mode_interrupt(int vector, DPMI_REGS* regs) {
    switch (vector) {
    case 0x10:
        return video_bios(regs);
    case 0x33:
        return mouse_bios(regs);
    default:
        return -1;
    }
}

void dpmi_set_native_routine(uint16_t number, NATIVE_ROUTINE routine) {
    native_routines[number] = routine;
}

int dpmi_call_far(uint16_t segment, uint16_t offset, DPMI_REGS* regs) {
    const uint8_t* code = memory_host((uint32_t(segment) << 4) + offset);
    if (code[0] != NATIVE_ESCAPE_0 || code[1] != NATIVE_ESCAPE_1) {
        return -1;
    }
    auto routine = native_routines.find(uint16_t(code[2] | code[3] << 8));
    if (routine == native_routines.end()) {
        return -1;
    }
    regs->cs = segment;
    regs->ip = offset;
    routine->second(regs);
    return 0;
}
