// The song is written as text, one token per row (a note such as "C#5", "." to hold, "-" to
// cut), so the tunes read like a tracker's columns; chords drive bass, pad and arpeggio.
#include "tools/quelp-assets/music.h"

#include <array>
#include <sstream>

#include "tools/quelp-assets/instruments.h"

namespace quelp {

namespace {

// Numbered from 1 in the order of song.instruments in compose_demo_song: LEAD is 6 and
// synth_lead() the sixth entry. A change to one order must be made in the other.
enum Instrument { KICK = 1, SNARE, HAT, OPEN_HAT, BASS, LEAD, PAD };
// The pad takes three channels, one for each note of a chord, so CH_PAD is 5, CH_ARP 8 and
// CHANNELS 9. The table in pan() follows this order.
enum Channel { CH_KICK, CH_SNARE, CH_HAT, CH_BASS, CH_LEAD, CH_PAD, CH_ARP = CH_PAD + 3, CHANNELS };
constexpr int BAR = 16; // rows of a bar: sixteenth notes

// A chord as three notes (octave * 12 + semitone) and the bass root.
struct Chord {
    std::array<int, 3> notes;
    int root;
};
using Progression = std::array<Chord, 4>;

constexpr int A = 9, B = 11, C = 0, D = 2, E = 4, F = 5, G = 7;
// One chord a bar. Notes are inverted to stay near each other: from the first bar to the second
// only E4 moves, to F4. The root is a bare semitone, to which bass() gives the octave.
const Progression VERSE{{{{s3m_note(3, A), s3m_note(4, C), s3m_note(4, E)}, A},
                         {{s3m_note(3, A), s3m_note(4, C), s3m_note(4, F)}, F},
                         {{s3m_note(3, G), s3m_note(4, C), s3m_note(4, E)}, C},
                         {{s3m_note(3, G), s3m_note(3, B), s3m_note(4, D)}, G}}};
const Progression CHORUS{{{{s3m_note(3, A), s3m_note(4, C), s3m_note(4, F)}, F},
                          {{s3m_note(3, G), s3m_note(3, B), s3m_note(4, D)}, G},
                          {{s3m_note(3, G), s3m_note(3, B), s3m_note(4, E)}, E},
                          {{s3m_note(3, A), s3m_note(4, C), s3m_note(4, E)}, A}}};

// Each line is one bar of 16 tokens, four bars to a pattern. The space that ends a line matters:
// without it the last token would join the first of the next line.
const char* const TUNE_VERSE = "E5 . . . A5 . G5 . E5 . . . D5 . C5 . "
                               "C5 . . . A4 . C5 . F5 . . . E5 . C5 . "
                               "E5 . . . G5 . . . C6 . B5 . G5 . E5 . "
                               "D5 . . . B4 . D5 . G5 . . . - . . . ";
const char* const TUNE_CHORUS = "A5 . . . G5 . F5 . E5 . F5 . A5 . . . "
                                "B5 . . . A5 . G5 . D5 . . . G5 . . . "
                                "G5 . . . E5 . . . B4 . E5 . G5 . B5 . "
                                "A5 . . . . . . . E5 . C5 . A4 . - . ";

// Sets note, instrument and volume but leaves the effect and its parameter alone, so the stereo
// commands that pan() puts on row 0 survive. A later put on the same cell replaces the earlier
// note.
void put(S3M_PATTERN& p, int row, int ch, int note, int ins, int vol = S3M_NO_VOLUME) {
    S3M_CELL& c = p[size_t(row)][size_t(ch)];
    c.note = note;
    c.instrument = ins;
    c.volume = vol;
}

// Expects a letter from A to G, perhaps a '#', then one octave digit. "C#5" takes semitone 0 from
// the table, raises it to 1, and reads the octave from the third character.
int parse_note(const std::string& t) {
    static const int semis[] = {A, B, C, D, E, F, G};
    int semi = semis[t[0] - 'A'];
    size_t at = 1;
    if (t[at] == '#') {
        ++semi, ++at;
    }
    return s3m_note(t[at] - '0', semi);
}

void tune(S3M_PATTERN& p, const char* text, int volume) {
    std::istringstream in(text);
    std::string t;
    // Each token uses up one row, "." included, and whichever ends first, the pattern or the text,
    // ends the tune.
    for (int row = 0; row < S3M_ROWS && in >> t; ++row) {
        if (t == "-") {
            p[size_t(row)][CH_LEAD].note = S3M_NOTE_CUT;
        } else if (t != ".") {
            put(p, row, CH_LEAD, parse_note(t), LEAD, volume);
        }
    }
}

void drums(S3M_PATTERN& p, bool kick, bool fill) {
    for (int row = 0; row < S3M_ROWS; ++row) {
        int beat = row % BAR;
        // Kicks fall on the first and third quarter of each bar; the last two bars, from row 32,
        // add one at beat 10.
        if (kick && (beat == 0 || beat == 8 || (beat == 10 && row >= 32))) {
            put(p, row, CH_KICK, s3m_note(4, C), KICK);
        }
        if (beat == 4 || beat == 12) {
            put(p, row, CH_SNARE, s3m_note(4, C), SNARE);
        }
        // The fill is on the odd rows 57, 59, 61 and 63 with volumes 24, 32, 40 and 48. The
        // regular snares are on even rows, so none is overwritten.
        if (fill && row >= 56 && row % 2) {
            put(p, row, CH_SNARE, s3m_note(4, C), SNARE, 20 + 4 * (row - 56));
        }
        // Both hats share a channel, so the open one takes the place of the closed one at beat 14.
        // Closed hats are louder, 32 against 20, on the quarter notes.
        if (beat == 14) {
            put(p, row, CH_HAT, s3m_note(4, C), OPEN_HAT);
        } else if (row % 2 == 0) {
            put(p, row, CH_HAT, s3m_note(4, C), HAT, beat % 4 ? 20 : 32);
        }
    }
}

// Root on the beat, octave jumps between: the bass drives the groove.
void bass(S3M_PATTERN& p, const Progression& prog, bool sparse) {
    // Semitones above the root for each sixteenth: 12 is the octave, 7 the fifth, and -1 a step
    // without a new note.
    static const int offsets[BAR] = {0, -1, 0, 12, -1, 0, 12, -1, 0, -1, 0, 12, -1, 0, 7, 12};
    for (int bar = 0; bar < 4; ++bar) {
        for (int step = 0; step < BAR; ++step) {
            // A sparse bass keeps only steps 0 and 8, both of them the plain root.
            if (offsets[step] < 0 || (sparse && step % 8)) {
                continue;
            }
            put(p, bar * BAR + step, CH_BASS, s3m_note(1, prog[bar].root) + offsets[step], BASS,
                step % 4 ? 40 : 56);
        }
    }
}

// The notes are struck once, on the first row of a bar, and no later row of the bar touches these
// channels.
void pad(S3M_PATTERN& p, const Progression& prog, int volume) {
    for (int bar = 0; bar < 4; ++bar) {
        for (int v = 0; v < 3; ++v) {
            put(p, bar * BAR, CH_PAD + v, prog[bar].notes[size_t(v)], PAD, volume);
        }
    }
}

// Chord tones rising over two octaves, one a sixteenth: the bass pluck played high.
void arpeggio(S3M_PATTERN& p, const Progression& prog) {
    for (int row = 0; row < S3M_ROWS; ++row) {
        const Chord& c = prog[size_t(row / BAR)];
        // Six steps do not divide a bar of 16, so the figure runs on across bars: row 16 enters at
        // step 4, the chord's middle note raised by 24 semitones.
        int step = row % 6;
        put(p, row, CH_ARP, c.notes[size_t(step % 3)] + 12 * (1 + step / 3), BASS, 22);
    }
}

// Every pattern starts by setting each channel's place in the stereo field.
void pan(S3M_PATTERN& p) {
    static const uint8_t places[CHANNELS] = {8, 7, 10, 8, 6, 3, 12, 8, 11};
    for (int ch = 0; ch < CHANNELS; ++ch) {
        p[0][size_t(ch)].effect = 'S';
        // In S3M, effect S with a parameter 0x8x sets the channel's pan to x, from 0 at the left
        // to 15 at the right; place 7 becomes 0x87.
        p[0][size_t(ch)].param = uint8_t(0x80 | places[ch]);
    }
}

S3M_PATTERN section(const Progression& prog, const char* melody, bool kick, bool arp, bool fill,
                    bool sparse_bass = false) {
    S3M_PATTERN p{};
    pan(p);
    drums(p, kick, fill);
    bass(p, prog, sparse_bass);
    pad(p, prog, 26);
    if (melody) {
        tune(p, melody, 48);
    }
    if (arp) {
        arpeggio(p, prog);
    }
    return p;
}

} // namespace

S3M_SONG compose_demo_song() {
    S3M_SONG song;
    song.name = "injust2: voting in progress";
    song.channels = CHANNELS;
    song.speed = 6;
    song.tempo = 125;
    song.master_volume = 60;
    song.instruments = {synth_kick(), synth_snare(), synth_hat(0.06f), synth_hat(0.2f),
                        synth_bass(), synth_lead(),  synth_pad()};
    song.patterns = {
        section(VERSE, nullptr, false, false, false, true),     // 0 intro
        section(VERSE, nullptr, true, false, false),            // 1 groove
        section(CHORUS, nullptr, true, true, true),             // 2 groove with arpeggio
        section(VERSE, TUNE_VERSE, true, false, false),         // 3 verse
        section(CHORUS, TUNE_CHORUS, true, true, false),        // 4 chorus
        section(CHORUS, TUNE_CHORUS, false, true, false, true), // 5 break
        section(VERSE, TUNE_VERSE, true, true, true),           // 6 verse with fill
    };
    // Indices into the patterns above, so inserting or moving a pattern means renumbering these.
    // At speed 6 and tempo 125 a row lasts 0.12 seconds.
    song.orders = {0, 1, 2, 3, 4, 3, 4, 5, 1, 6, 4, 2};
    return song;
}

} // namespace quelp
