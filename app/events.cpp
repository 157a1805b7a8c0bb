// One pass of input handling: the light keys and Esc, the mouse event that re-shades the frame,
// and the selection of a competition or a rank field, shown by flattening its relief.
#include <algorithm>

#include "app/terminal.h"
#include "platform/keyboard.h"
#include "video/video.h"

int act_compo = -1;
int act_rank = -1;
int exit_program;
int screen_changed = 1;
int light_changed;

namespace {

// The part of a name's sprite that lies inside the scene; the cells outside were never
// drawn and are never saved.
struct AREA {
    int x1, y1, x2, y2; // x2, y2 exclusive
};

AREA name_area(int compo) {
    const COMPO& c = compos[compo];
    const BSPRITE& pic = compopics[compo];
    return AREA{int(std::clamp<int64_t>(c.x, 0, SCREEN_W)),
                int(std::clamp<int64_t>(c.y, 0, SCREEN_H)),
                int(std::clamp<int64_t>(int64_t(c.x) + pic.xsize, 0, SCREEN_W)),
                int(std::clamp<int64_t>(int64_t(c.y) + pic.ysize, 0, SCREEN_H))};
}

void restore_cells(const AREA& a, const POLARC* saved) {
    for (int y = a.y1; y < a.y2; ++y) {
        for (int x = a.x1; x < a.x2; ++x) {
            bumpmap[y][x] = *saved++;
        }
    }
}

void save_and_flatten(const AREA& a, POLARC* saved) {
    for (int y = a.y1; y < a.y2; ++y) {
        for (int x = a.x1; x < a.x2; ++x) {
            *saved++ = bumpmap[y][x];
            bumpmap[y][x] = POLARC{0, 0};
        }
    }
}

AREA rank_area(int rank) {
    return AREA{RANK_X, rankrows[rank][0], RANK_X + rwidth, rankrows[rank][0] + rhight};
}

constexpr int LIGHT_STEP = 10;

// Sums on unsigned bytes, modulo 256 and unclamped; only the lower-case keys act.
void light_key(int key) {
    switch (key) {
    case 's':
        my_light.r += LIGHT_STEP;
        break;
    case 'x':
        my_light.r -= LIGHT_STEP;
        break;
    case 'd':
        my_light.g += LIGHT_STEP;
        break;
    case 'c':
        my_light.g -= LIGHT_STEP;
        break;
    case 'f':
        my_light.b += LIGHT_STEP;
        break;
    case 'v':
        my_light.b -= LIGHT_STEP;
        break;
    default:
        return;
    }
    light_changed = 1;
}

void read_key() {
    if (!kbhit()) {
        return;
    }
    int key = getkey();
    // A closed window or a signal ends the program as Esc does.
    if (key == KEY_ESC || key == KEY_QUIT) {
        exit_program = 1;
        return;
    }
    light_key(key);
}

bool inside(const WINDOW& w, int x, int y) {
    return w.x1 <= x && x <= w.x2 && w.y1 <= y && y <= w.y2;
}

// The position is read afresh at each comparison, as the record may change under us.
void click() {
    if (RANK_X <= mouse_data->x && mouse_data->x <= RANK_CLICK_X) {
        for (int r = 0; r < RANKS; ++r) {
            if (rankrows[r][0] <= mouse_data->y && mouse_data->y <= rankrows[r][1]) {
                select_rank(r);
            }
        }
    }
    for (int i = 0; i < componum; ++i) {
        if (inside(cwin[i], mouse_data->x, mouse_data->y)) {
            select_compo(i);
        }
    }
}

void mouse_event() {
    if (mouse_data->changed != 1) {
        return;
    }
    mouse_data->changed = 0;
    screen_changed = 1;
    if (mouse_data->buttons[0]) {
        click();
    }
}

} // namespace

void get_event() {
    read_key();
    mouse_event();
    if (screen_changed == 1) {
        showbump();
        showscreen();
        screen_changed = 0;
    }
}

// The waiting field goes back first: a name over it would otherwise save the field's flat
// cells as its own and have its flattening undone by the field's restore.
void select_compo(int compo) {
    if (act_rank != -1) {
        restore_rank(act_rank);
    }
    if (act_compo != -1) {
        restore_cells(name_area(act_compo), compo_bundo);
    }
    save_and_flatten(name_area(compo), compo_bundo);
    for (int r = 0; r < RANKS; ++r) {
        clear_rank(r);
        write_rnumba(rank_font, compo, r);
    }
    act_rank = -1;
    act_compo = compo;
}

void select_rank(int rank) {
    if (act_compo == -1) {
        return;
    }
    save_and_flatten(rank_area(rank), rank_bundo);
    act_rank = rank;
}

void restore_rank(int rank) {
    restore_cells(rank_area(rank), rank_bundo);
}
