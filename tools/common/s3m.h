// A small ScreamTracker 3 module writer: songs made in code (the demo music, test modules)
// become .s3m files that any module player reads. PCM only, up to 16 channels.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelp {

constexpr int S3M_ROWS = 64;
constexpr int S3M_MAX_CHANNELS = 16;
constexpr int S3M_NO_NOTE = -1;
constexpr int S3M_NOTE_CUT = -2;
constexpr int S3M_NO_VOLUME = -1;

// A note is octave * 12 + semitone (C-0 is 0, C-4 plays a sample at its c2spd).
constexpr int s3m_note(int octave, int semitone) {
    return octave * 12 + semitone;
}

struct S3M_CELL {
    int note = S3M_NO_NOTE;     // 0..95, S3M_NO_NOTE or S3M_NOTE_CUT
    int instrument = 0;         // 1-based; 0 keeps the channel's instrument
    int volume = S3M_NO_VOLUME; // 0..64
    char effect = 0;            // 'A'..'Z' as trackers show it, 0 for none
    uint8_t param = 0;
};

// Cells indexed [row][channel]; channels at and beyond S3M_SONG::channels are ignored.
using S3M_PATTERN = std::array<std::array<S3M_CELL, S3M_MAX_CHANNELS>, S3M_ROWS>;

// Exactly one of pcm8 and pcm16 holds the sample, signed; it loops from loop_begin to
// loop_end (in samples, end exclusive) when loop_end > loop_begin.
struct S3M_INSTRUMENT {
    std::string name; // up to 27 characters
    std::vector<int8_t> pcm8;
    std::vector<int16_t> pcm16;
    uint32_t c2spd = 8363; // playback rate of C-4, in Hz
    uint32_t loop_begin = 0;
    uint32_t loop_end = 0;
    int volume = 64; // default volume, 0..64
};

struct S3M_SONG {
    std::string name; // up to 27 characters
    int channels = 4; // 1..S3M_MAX_CHANNELS, panned left, right, left, ...
    int speed = 6;    // ticks per row
    int tempo = 125;  // beats per minute; a tick lasts 2.5 / tempo seconds
    int global_volume = 64;
    int master_volume = 48; // mixing amplification, 16..127
    std::vector<S3M_INSTRUMENT> instruments;
    std::vector<S3M_PATTERN> patterns;
    std::vector<uint8_t> orders; // pattern indices in play order
};

struct S3mError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The module file's bytes; throws S3mError for values the format cannot hold.
std::vector<uint8_t> s3m_encode(const S3M_SONG& song);
// Throws FormatError naming the file when it cannot be written whole.
void s3m_write(const std::string& path, const S3M_SONG& song);

} // namespace quelp
