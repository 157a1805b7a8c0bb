// The terminal's own insides, for its files and its tests: the shared state of the visit, the
// competition list and the ballot, selection, vote entry, and the steps of start-up and shutdown
// that run_terminal takes in order.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"
#include "font/font.h"
#include "formats/formats.h"
#include "platform/midas.h"
#include "render/render.h"
#include "render/scene.h"

// A click rectangle, bounds included; empty when x1 > x2 or y1 > y2.
struct WINDOW {
    int32_t x1, y1, x2, y2;
};

typedef int32_t ROW[2]; // first and last row

// Scene buffers, rank-field geometry and selection state.
extern PICTURE* hightmap;
extern int rwidth;
extern int rhight;
inline constexpr const ROW (&rankrows)[RANKS] = RANK_ROWS;
extern POLARC* rank_bundo;             // cells under the field waiting for entry
extern uint8_t* rank_originals[RANKS]; // material indices under each field at start-up
extern int act_compo;                  // -1: none selected
extern int act_rank;                   // -1: no field waiting for entry
extern int exit_program;
extern int screen_changed;
extern int light_changed;
extern BSPRITE compo_font;
extern BSPRITE rank_font;

// The competitions and the ballot.
extern int32_t componum;
extern COMPO compos[MAX_COMPOS];
extern BSPRITE compopics[MAX_COMPOS];
extern WINDOW cwin[MAX_COMPOS];
extern POLARC* compo_bundo; // cells under the selected name
extern RTRIPEL rlist[MAX_COMPOS];
extern int votefile; // stays open from load_compos to shutdown

// What start-up has brought up, so that a failed start-up can put it back.
extern int sound_on;
extern int display_on;

// Start-up (startup.cpp). A start-up that cannot go on ends through startup_failure: the
// sound kit closed, text mode back if the display was set, the line (if any) on standard error
// after "quelp: " (a missing data file also says how to get a data set), then
// program_exit(code).
[[noreturn]] void startup_failure(int code, const std::string& line);
// Materials of base.mat into pal, picture and heights of base.gfx into bmap and hmap;
// a missing, short or malformed file ends the start-up with EXIT_BAD_DATA.
void loadgfx(const char* filename, MATERIAL* pal, PICTURE* bmap, PICTURE* hmap);
void alloc_buffers();
void capture_rank_originals();
// Both fonts; a missing, short or malformed one ends the start-up with EXIT_BAD_DATA.
void load_fonts();
// Sound kit up and the module loaded (null: none to play); EXIT_SETUP_CANCELLED when the
// visitor cancels the setup screen.
MIDASmodule start_sound(int argcount);
// EXIT_NO_DISPLAY when no driver can be chosen.
void start_display();
// Renderer, scene, palette, both fonts, competitions and ballot, rank-field backgrounds.
void load_scene();
// EXIT_NO_MOUSE when no conventional memory is left for the routine.
void start_mouse_routine();

// The competition list and the ballot (compos.cpp): the list into componum and compos, a
// missing, short or malformed one ending the start-up with EXIT_BAD_DATA; then its names set
// into the scene and the ballot opened.
void read_compo_list();
void load_compos();
// Writes rlist over the first 288 bytes of the ballot file and flushes it to the disk; 0, or
// -1 when it failed, which it has said on standard error.
int save_ballot();

// Events and selection (events.cpp).
void get_event();
void select_compo(int compo);
void select_rank(int rank);
// Puts the cells saved by select_rank back under the field.
void restore_rank(int rank);

// Vote entry and the rank digits (vote.cpp).
void vote(int cnum, int rnum);
// 0, or -1 when the file is missing, short or malformed; data_error() then says why.
int load_nfont(const char* fname, BSPRITE* nfont);
void write_rnumba(BSPRITE nfont, int compo, int rank);
void put_numba(BSPRITE nfont, int x, int y, int what);
void clear_rank(int rank);

// The main loop and shutdown (loop.cpp).
void main_loop();
void free_buffers();
// The last save, then the file closed; 0, or -1 when that save failed.
int close_ballot();
// Music off, buffers freed, ballot written back, mouse and display restored, the credits;
// the exit status: 0, or EXIT_NOT_SAVED when the ballot's last save failed.
int shut_down(MIDASmodule module);
