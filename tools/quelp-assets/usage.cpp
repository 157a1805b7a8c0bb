// The command table: every command's synopsis and help as the organiser reads them, beside
// the function it runs and the options it takes. Help lives here so it is read in one place.
#include "tools/quelp-assets/cli.h"
#include "tools/quelp-assets/commands.h"

namespace quelp {

namespace {

// Shared help line of the commands whose --force has this one meaning; new and votekeys spell out
// their own, since there it replaces sources or an existing key list. It brings its own line end
// and the blanks that start its explanation in the sixteenth column, so it can be joined after
// other option lines without touching them. Being a plain pointer, it cannot be added straight to
// a string literal: one side of the first + has to be a std::string, hence std::string(FORCE)
// where it is joined alone, and bare FORCE where std::string(TTF) stands before it.
const char* const FORCE = "  --force      replace a ballot that holds votes (refused without it)\n";
// Joined into the help of the commands that draw text themselves: build, demo, scene, font and
// digits. The help of check words its --ttf differently, because there the font only serves to
// compare the built files with their sources. Where both shared lines appear this one goes first,
// wrapped in std::string, so that FORCE can follow it with a plain +. A change to the wording here
// shows in all five helps at once.
const char* const TTF =
    "  --ttf FONT   the TrueType font of every generated text (DejaVu Sans Bold)\n";

// Each entry holds, in order, the command's name, its synopsis, its help, its function, the
// options that take a value and those that stand alone. Options are named without dashes, so "o"
// is -o, and exactly as the functions ask for them: command_votekeys asks for "sheet", "title" and
// "force". Adjacent literals join before any +, so a comma lost between synopsis and help would
// silently merge the two. Numbers in the help are typed by hand: the 24 slips to a page are
// SLIP_COLUMNS * SLIP_ROWS, 3 * 8, and must be changed along with them.
std::vector<Command> make_table() {
    return {
        {"new",
         "DIR [--force]",
         "A folder for a party's own data set: the editable sources compos.txt (competition\n"
         "names), materials.txt, layout.txt (the scene, where the names go, the fonts'\n"
         "materials) and charmap.txt (the names' characters), the tool's own to start from, and\n"
         "README.txt saying what each is. Then edit them, run build and check.\n"
         "  --force      replace sources that DIR holds already (kept without it)\n",
         command_new,
         {},
         {"force"}},
        {"build",
         "DIR [--ttf FONT]",
         "Every data file of DIR from its sources, as demo makes ours: quelp.cmp, quelp.mat,\n"
         "quelp.gfx (from scene-materials.png and scene-heights.png when DIR has them, else\n"
         "from layout.txt), quelp.bft with quelp.chr, and quelp.ft. A file whose bytes would not\n"
         "change is not written. The ballot quelp.vte and the music injust2.s3m are made only\n"
         "when missing (a ballot there is never touched; put the party's module there). A\n"
         "source that DIR lacks is the tool's own. Bad source lines are all said, and then\n"
         "nothing is written (status 1). Ends with check, and its status.\n" +
             std::string(TTF),
         command_build,
         {"ttf"},
         {}},
        {"check",
         "DIR [--ttf FONT]",
         "Reads DIR as the terminal does and says what an organiser would want fixed before the\n"
         "doors open, one line each naming the file, the line or pixel, and the fix: data files\n"
         "missing or malformed, a folder not built (once), names wholly off the scene, names\n"
         "partly off it, over a rank field or over each other (warnings), pixels and glyphs whose "
         "material is not defined, characters the font\n"
         "lacks, music libopenmpt cannot play, a ballot of the wrong length, with foreign digits\n"
         "or with votes in it, data files that are not what the sources make. The last line says\n"
         "whether DIR is ready. Status 0 when ready (warnings alone leave it ready), 1 if not.\n"
         "  --ttf FONT   the font build was given, to compare its files with the sources\n",
         command_check,
         {"ttf"},
         {}},
        {"demo",
         "DIR [--assets SRC] [--ttf FONT] [--force]",
         "The whole demo data set into DIR, as the build makes it.\n"
         "  --assets SRC the folder of the sources (the tool's own)\n" +
             std::string(TTF) + FORCE,
         command_demo,
         {"assets", "ttf"},
         {"force"}},
        {"compos",
         "SRC.txt OUT.cmp [--charmap F] [--layout F] [--force]",
         "The competition list from its text: one name a line, \"NAME @ X Y\" to place one;\n"
         "names without a place go down the layout's name area.\n"
         "  --charmap F  the names' characters (charmap.txt beside SRC, else the tool's own)\n"
         "  --layout F   where the name area is (layout.txt beside SRC, else the tool's own)\n" +
             std::string(FORCE),
         command_compos,
         {"charmap", "layout"},
         {"force"}},
        {"scene",
         "MATERIALS.png HEIGHTS.png OUT.gfx [--force] | scene --layout F OUT.gfx [--ttf FONT] "
         "[--force]",
         "The scene from two 320 by 240 pictures: the material picture indexed (the index is\n"
         "the material) or grey (the grey level is), the height picture grey; or generated\n"
         "from a layout text.\n"
         "  --layout F   generate the scene from the layout text F\n" +
             std::string(TTF) + FORCE,
         command_scene,
         {"layout", "ttf"},
         {"force"}},
        {"materials",
         "SRC.txt OUT.mat [--force]",
         "The material table from its text: INDEX RED GREEN BLUE AMBIENT DIFFUSE SPECULAR\n"
         "EXPONENT a line; indices not listed stay all zero (black).\n" +
             std::string(FORCE),
         command_materials,
         {},
         {"force"}},
        {"font",
         "OUT.bft [--chr OUT.chr] [--charmap F] [--layout F] [--ttf FONT] [--force]",
         "The bump font of the names, generated.\n"
         "  --chr OUT    also write the character map the tools read names with\n"
         "  --charmap F  the characters, in glyph order (the tool's own charmap.txt)\n"
         "  --layout F   the glyphs' materials (namefont; the tool's own layout.txt)\n" +
             std::string(TTF) + FORCE,
         command_font,
         {"chr", "charmap", "layout", "ttf"},
         {"force"}},
        {"digits",
         "OUT.ft [--layout F] [--ttf FONT] [--force]",
         "The digit font of the rank fields, generated.\n"
         "  --layout F   the digits' materials (digitfont; the tool's own layout.txt)\n" +
             std::string(TTF) + FORCE,
         command_digits,
         {"layout", "ttf"},
         {"force"}},
        {"ballot",
         "OUT.vte [--force]",
         "A fresh ballot: 288 zero bytes.\n" + std::string(FORCE),
         command_ballot,
         {},
         {"force"}},
        {"music",
         "OUT.s3m [--force]",
         "The demo music, synthesised: a ScreamTracker 3 module.\n" + std::string(FORCE),
         command_music,
         {},
         {"force"}},
        {"show",
         "FILE [-o OUT.png] [--cmp F] [--chr F] [--mat F] [--force]",
         "Any data file in readable form, by its name's ending. Competitions are counted from 1,\n"
         "as the tally counts them. Text goes to standard output; pictures are written only\n"
         "with -o.\n"
         "  .cmp   the names with their places, as compos reads them (the names' characters from\n"
         "         quelp.chr or charmap.txt beside it, else the tool's own)\n"
         "  .vte   each competition's name beside its numbers (the list: --cmp, else quelp.cmp\n"
         "         beside the ballot; its characters: beside the list), and a kiosk's visit\n"
         "         record: time, terminal, list checksum and whether it is that list's\n"
         "  .mat   the material table, as materials reads it\n"
         "  .gfx   the materials used and the heights; -o NAME.png writes NAME-materials.png\n"
         "         (indexed, in the materials' own colours: quelp.mat beside) and\n"
         "         NAME-heights.png (grey), the pictures that scene reads back\n"
         "  .bft .ft  the glyphs' size and materials; -o OUT.png draws the strip\n"
         "  .chr   the characters and their glyph codes\n"
         "  .s3m   what the module holds, as libopenmpt reads it\n"
         "  -o OUT.png   the picture to write, as above\n"
         "  --cmp F      the competition list of a ballot, or the data folder that holds it\n"
         "  --chr F      the character map of the names\n"
         "  --mat F      the material table of a scene\n" +
             std::string(FORCE),
         command_show,
         {"o", "cmp", "chr", "mat"},
         {"force"}},
        {"preview",
         "DIR -o OUT.png [--light X,Y] [--select N] [--zoom Z] [--force]",
         "The scene of the data set in DIR lit as the terminal lights it.\n"
         "  -o OUT.png   the picture to write\n"
         "  --light X,Y  where the light is, in scene pixels (160,120)\n"
         "  --select N   competition N (from 1) selected: its name flat, its numbers shown\n"
         "  --zoom Z     pixels of the picture for a scene pixel, 1 to 16 (2)\n" +
             std::string(FORCE),
         command_preview,
         {"o", "light", "select", "zoom"},
         {"force"}},
        {"votekeys",
         "N KEYS.txt [--sheet SLIPS.html] [--title TEXT] [--force]",
         "N new votekeys from the operating system's secure random source, with a new party\n"
         "secret, into the key list KEYS.txt (readable by its owner only): one key a line.\n"
         "  --sheet F    also a printable sheet of slips, one key a slip (as slips makes it)\n"
         "  --title T    the party's name, on the list and on every slip\n"
         "  --force      replace an existing key list (refused without it: its keys may be\n"
         "               handed out already)\n",
         command_votekeys,
         {"sheet", "title"},
         {"force"}},
        {"slips",
         "KEYS.txt SLIPS.html [--title TEXT] [--force]",
         "A printable sheet of slips from a key list, the tool's own or the party's (one key a\n"
         "line): one key a slip with the party's title, cut lines between them, 24 slips to an\n"
         "A4 page. Open it in a browser and print it.\n"
         "  --title T    the party's name on every slip\n" +
             std::string(FORCE),
         command_slips,
         {"title"},
         {"force"}},
        {"terminal-list",
         "KEYS.txt TERMINAL-KEYS.txt",
         "The terminals' key list, which holds no key: each key of the party's list KEYS.txt\n"
         "only as a slow, salted hash (Argon2id), from which a terminal still finds a typed\n"
         "key and names its ballot. Give it to every terminal (quelp-kiosk --keys); keep\n"
         "KEYS.txt, the only list in clear, on the organisers' machine for the slips and the\n"
         "tally. Made again, it replaces a terminal's list, never a list in clear.\n",
         command_terminal_list,
         {},
         {}},
        {"enrol",
         "BALLOTS ENROLLED.txt [--again NAME]",
         "Enrols the terminals whose kiosks ran against the ballot folder BALLOTS: each kiosk\n"
         "makes a signing key of its own at its first start and names its public half in its\n"
         "status; each key found is added to ENROLLED.txt (made when missing), which\n"
         "quelp-tally --enrolled reads: a kiosk's ballot counts only signed by its terminal's\n"
         "enrolled key. Run it once the kiosks are up, before the doors open.\n"
         "  --again NAME also enrol the new key of a terminal enrolled before (one set up\n"
         "               anew); without it a second key for a terminal is only said\n",
         command_enrol,
         {"again"},
         {}},
        {"leave-out",
         "ENROLLED.txt NAME [WHEN]",
         "Leaves out the ballots of terminal NAME from WHEN on (a terminal stolen then): those\n"
         "recorded from then on, and those whose file changed since, count no more. WHEN:\n"
         "now (default), HH:MM (the last such local time) or \"YYYY-MM-DD HH:MM\" (local).\n",
         command_leave_out,
         {},
         {}},
    };
}

} // namespace

// The way to the table from outside, as make_table is local to this file. The functions in it take
// their operands by position, so a synopsis has to keep the order they read: command_terminal_list
// takes operand 0 as the party's list and operand 1 as the file to write, and swapping the two
// names in the synopsis would have an organiser name the clear list as the output. Defaults live
// in the functions too: leave-out uses "now" when it has no third operand, and its help merely
// repeats that.
const std::vector<Command>& command_table() {
    // Built at the first call and kept, so later calls cost no string joining. The language lets
    // one thread build it while others wait, and if building throws, the next call tries again. As
    // a local static it does not depend on the order in which files initialise their globals: a
    // call made before main still gets a full table, since FORCE and TTF are pointers to literals,
    // set before any code runs.
    static const std::vector<Command> table = make_table();
    // A reference is sound only because the table is static; without that word it would name a
    // vector destroyed on return. Nothing adds to the table after it is built and callers get it
    // as const, so pointers and references to its entries hold until the statics are destroyed at
    // exit. A caller that stores the result in a plain auto variable copies every entry with its
    // help text.
    return table;
}

} // namespace quelp
