// Lays out an S3M file as ScreamTracker 3.20 writes it, so players treat it as theirs: header,
// order list, parapointers, panning, instrument headers, packed patterns, then the sample data
// (last, since only samples may lie beyond the first MiB).
#include "tools/common/s3m.h"

#include "tools/common/files.h"

namespace quelp {

namespace {

// Checks a whole song, then builds the module front to back in one growing buffer. Because
// check_song runs first, the write functions narrow values to bytes without testing them again.
// Pointers to blocks that are not placed yet are written as zeros and patched once the position is
// known. They count paragraphs of 16 bytes, so each block they name must start on a multiple of
// 16.
constexpr uint8_t ORDER_END = 255;
constexpr uint8_t EMPTY_NOTE = 255;
constexpr uint8_t CUT_NOTE = 254;
constexpr uint8_t UNUSED_CHANNEL = 255;
constexpr uint16_t TRACKER_ST320 = 0x1320;
constexpr uint16_t UNSIGNED_SAMPLES = 2;
constexpr uint8_t SAMPLE_LOOPS = 1;
constexpr uint8_t SAMPLE_16BIT = 4;
constexpr uint8_t STEREO = 0x80;
constexpr uint8_t ULTRA_CLICK_DEFAULT = 16;
constexpr uint8_t PANNING_TABLE = 252;
constexpr uint8_t PAN_SET = 0x20;
constexpr uint8_t PAN_LEFT = 3;
constexpr uint8_t PAN_RIGHT = 12;
constexpr uint16_t SAMPLE_IN_MEMORY = 1; // the "GUS address" ST3 writes with a SoundBlaster

// Numbers are split by shifts, so they come out little-endian on any host: 0x1320 is written as 20
// 13. The put_ methods overwrite bytes already appended and do not grow the buffer.
struct WRITER {
    std::vector<uint8_t> bytes;

    void u8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    // Cuts a longer string and fills a shorter one with zeros, so an empty string writes a run of
    // width zero bytes.
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; i++) {
            u8(i < s.size() ? uint8_t(s[i]) : 0);
        }
    }
    void tag(const char* four) { text(four, 4); }
    void align() {
        while (bytes.size() % 16) {
            u8(0);
        }
    }
    void put_u16(size_t at, uint32_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
    void put_u8(size_t at, uint32_t v) { bytes[at] = uint8_t(v); }
};

void require(bool ok, const std::string& what) {
    if (!ok) {
        throw S3mError("s3m: " + what);
    }
}

bool within(int v, int low, int high) {
    return v >= low && v <= high;
}

// Counted in samples, not bytes: 1000 samples of 16 bits give 1000, though they fill 2000 bytes.
// Loop points use the same unit.
size_t sample_length(const S3M_INSTRUMENT& ins) {
    return ins.pcm16.empty() ? ins.pcm8.size() : ins.pcm16.size();
}

void check_instrument(const S3M_INSTRUMENT& ins) {
    // The field is 28 bytes wide, so 27 characters leave room for a closing zero.
    require(ins.name.size() <= 27, "instrument name longer than 27 characters: " + ins.name);
    // The two tests differ exactly when one vector is filled. write_sample runs through both and
    // relies on this to write a single kind of data.
    require(ins.pcm8.empty() != ins.pcm16.empty(),
            "instrument needs exactly one of pcm8 and pcm16: " + ins.name);
    require(ins.loop_end <= sample_length(ins), "loop ends beyond the sample: " + ins.name);
    require(ins.loop_begin <= ins.loop_end, "loop begins after its end: " + ins.name);
    require(within(ins.volume, 0, 64), "instrument volume outside 0..64: " + ins.name);
}

void check_cell(const S3M_CELL& cell, size_t instruments) {
    // Eight octaves of twelve notes. The highest, 95, packs to 0x7B, well clear of the two marker
    // bytes.
    require(within(cell.note, 0, 95) || cell.note == S3M_NO_NOTE || cell.note == S3M_NOTE_CUT,
            "note outside 0..95");
    // Instruments count from 1; 0 means the cell names none.
    require(within(cell.instrument, 0, int(instruments)), "cell names a missing instrument");
    require(within(cell.volume, 0, 64) || cell.volume == S3M_NO_VOLUME,
            "cell volume outside 0..64");
    require(cell.effect == 0 || within(cell.effect, 'A', 'Z'), "effect letter outside A..Z");
}

void check_song(const S3M_SONG& song) {
    require(song.name.size() <= 27, "song name longer than 27 characters");
    require(within(song.channels, 1, S3M_MAX_CHANNELS), "channel count outside 1..16");
    require(within(song.speed, 1, 255), "speed outside 1..255");
    require(within(song.tempo, 33, 255), "tempo outside 33..255");
    require(within(song.global_volume, 0, 64), "global volume outside 0..64");
    require(within(song.master_volume, 16, 127), "master volume outside 16..127");
    require(song.instruments.size() <= 99, "more than 99 instruments");
    require(song.patterns.size() <= 200, "more than 200 patterns");
    require(!song.orders.empty() && song.orders.size() <= 254, "order list needs 1..254 entries");
    for (uint8_t order : song.orders) {
        // With at most 200 patterns, an order can never equal the end marker 255. Since the order
        // list is not empty, a song without patterns fails here.
        require(order < song.patterns.size(), "order names a missing pattern");
    }
    for (const S3M_INSTRUMENT& ins : song.instruments) {
        check_instrument(ins);
    }
    for (const S3M_PATTERN& pattern : song.patterns) {
        for (const auto& row : pattern) {
            // Cells beyond the song's channels are not checked, and write_pattern does not write
            // them either.
            for (int ch = 0; ch < song.channels; ch++) {
                check_cell(row[ch], song.instruments.size());
            }
        }
    }
}

// Left channels L1..L8 are numbered 0..7, right ones R1..R8 are 8..15.
uint8_t channel_setting(int channel, int channels) {
    if (channel >= channels) {
        return UNUSED_CHANNEL;
    }
    // Even channels go left and odd ones right: 0, 1, 2, 3 become 0, 8, 1, 9. The panning table in
    // s3m_encode follows the same parity.
    return uint8_t(channel % 2 ? 8 + channel / 2 : channel / 2);
}

void write_header(WRITER& w, const S3M_SONG& song, size_t order_count) {
    w.text(song.name, 28);
    w.u8(0x1A);
    w.u8(16); // ScreamTracker 3 module
    w.u16(0);
    // The count includes the end marker and any padding entry, not just the song's own orders.
    w.u16(uint32_t(order_count));
    w.u16(uint32_t(song.instruments.size()));
    w.u16(uint32_t(song.patterns.size()));
    w.u16(0); // flags
    w.u16(TRACKER_ST320);
    w.u16(UNSIGNED_SAMPLES);
    w.tag("SCRM");
    w.u8(song.global_volume);
    w.u8(song.speed);
    w.u8(song.tempo);
    // Master volume is at most 127, so the top bit is free for the stereo flag.
    w.u8(STEREO | song.master_volume);
    w.u8(ULTRA_CLICK_DEFAULT);
    // Announces the 32 panning bytes that s3m_encode puts after the pointers; the two must stay
    // together.
    w.u8(PANNING_TABLE);
    w.text("", 8);
    w.u16(0); // no special data
    for (int ch = 0; ch < 32; ch++) {
        w.u8(channel_setting(ch, song.channels));
    }
}

// The sample's paragraph is filled in once the sample data are placed.
void write_instrument(WRITER& w, const S3M_INSTRUMENT& ins) {
    bool wide = !ins.pcm16.empty();
    w.u8(1); // sampled instrument
    w.text("", 12);
    // These three bytes lie at offset 0x0D, where s3m_encode patches in the sample's paragraph.
    // The whole header is 80 bytes, five paragraphs, so the next one is aligned without padding;
    // changing a width breaks both.
    w.text("", 3);
    w.u32(uint32_t(sample_length(ins)));
    w.u32(ins.loop_begin);
    w.u32(ins.loop_end);
    w.u8(ins.volume);
    w.u8(0);
    w.u8(0); // not packed
    w.u8((ins.loop_end > ins.loop_begin ? SAMPLE_LOOPS : 0) | (wide ? SAMPLE_16BIT : 0));
    w.u32(ins.c2spd);
    w.text("", 4);
    w.u16(SAMPLE_IN_MEMORY);
    w.text("", 6);
    w.text(ins.name, 28);
    w.tag("SCRS");
}

uint8_t note_byte(int note) {
    if (note == S3M_NO_NOTE) {
        return EMPTY_NOTE;
    }
    if (note == S3M_NOTE_CUT) {
        return CUT_NOTE;
    }
    // Octave in the high four bits, semitone in the low four: note 49 is octave 4, semitone 1, so
    // 0x41.
    return uint8_t((note / 12) << 4 | note % 12);
}

void write_cell(WRITER& w, const S3M_CELL& cell, int channel) {
    // Note and instrument share one flag, so an instrument alone still writes a note byte, the
    // empty one.
    bool has_note = cell.note != S3M_NO_NOTE || cell.instrument != 0;
    bool has_volume = cell.volume != S3M_NO_VOLUME;
    bool has_effect = cell.effect != 0;
    if (!has_note && !has_volume && !has_effect) {
        return;
    }
    // The channel, at most 15, fits below the flag bits. Channel 2 with a note and a volume gives
    // 2 + 32 + 64 = 98.
    w.u8(channel | (has_note ? 32 : 0) | (has_volume ? 64 : 0) | (has_effect ? 128 : 0));
    if (has_note) {
        w.u8(note_byte(cell.note));
        w.u8(cell.instrument);
    }
    if (has_volume) {
        w.u8(cell.volume);
    }
    if (has_effect) {
        w.u8(cell.effect - 'A' + 1);
        w.u8(cell.param);
    }
}

void write_pattern(WRITER& w, const S3M_PATTERN& pattern, int channels) {
    size_t start = w.bytes.size();
    w.u16(0);
    for (const auto& row : pattern) {
        for (int ch = 0; ch < channels; ch++) {
            write_cell(w, row[ch], ch);
        }
        // Zero ends the row. It cannot be mistaken for a cell, because a written cell has at least
        // one flag bit set.
        w.u8(0);
    }
    // The length counts its own two bytes.
    w.put_u16(start, uint32_t(w.bytes.size() - start));
}

// The format stores samples unsigned.
void write_sample(WRITER& w, const S3M_INSTRUMENT& ins) {
    for (int8_t s : ins.pcm8) {
        // Shifts the range rather than reinterpreting the bits: -128 becomes 0, 0 becomes 128 and
        // 127 becomes 255. This matches UNSIGNED_SAMPLES in the header.
        w.u8(uint8_t(s + 128));
    }
    for (int16_t s : ins.pcm16) {
        w.u16(uint16_t(s + 32768));
    }
}

// The division rounds down, so the buffer must be aligned before the call or the pointer falls
// short of the block.
uint32_t paragraph(const WRITER& w) {
    return uint32_t(w.bytes.size() / 16);
}

} // namespace

std::vector<uint8_t> s3m_encode(const S3M_SONG& song) {
    check_song(song);
    std::vector<uint8_t> orders = song.orders;
    orders.push_back(ORDER_END);
    // Keeps the list even: 3 orders and the marker make 4, while 4 orders and the marker make 5
    // and get a second marker.
    if (orders.size() % 2) {
        orders.push_back(ORDER_END);
    }

    WRITER w;
    write_header(w, song, orders.size());
    for (uint8_t order : orders) {
        w.u8(order);
    }
    size_t instrument_pointers = w.bytes.size();
    w.text("", 2 * song.instruments.size());
    size_t pattern_pointers = w.bytes.size();
    w.text("", 2 * song.patterns.size());
    for (int ch = 0; ch < 32; ch++) {
        w.u8(ch < song.channels ? PAN_SET | (ch % 2 ? PAN_RIGHT : PAN_LEFT) : 0);
    }
    w.align();

    std::vector<size_t> instrument_at;
    for (size_t i = 0; i < song.instruments.size(); i++) {
        w.put_u16(instrument_pointers + 2 * i, paragraph(w));
        instrument_at.push_back(w.bytes.size());
        write_instrument(w, song.instruments[i]);
    }
    for (size_t p = 0; p < song.patterns.size(); p++) {
        w.put_u16(pattern_pointers + 2 * p, paragraph(w));
        write_pattern(w, song.patterns[p], song.channels);
        w.align();
    }
    // Pattern and instrument pointers have 16 bits. Below 1 MiB, which is 65536 paragraphs, every
    // block start fits in them.
    require(w.bytes.size() <= 0x100000, "header and patterns pass the first MiB");
    for (size_t i = 0; i < song.instruments.size(); i++) {
        uint32_t para = paragraph(w);
        require(para <= 0xFFFFFF, "sample data pass 256 MiB");
        // The 24-bit paragraph is stored high byte first, then the low word: 0x012345 puts 0x01 at
        // 0x0D and 0x2345 at 0x0E. put_u16 drops the higher bits.
        w.put_u8(instrument_at[i] + 0x0D, para >> 16);
        w.put_u16(instrument_at[i] + 0x0E, para);
        write_sample(w, song.instruments[i]);
        w.align();
    }
    // The vector is a member of w and not a local of its own, so without the move it would be
    // copied.
    return std::move(w.bytes);
}

void s3m_write(const std::string& path, const S3M_SONG& song) {
    // Encoding finishes before the file is touched, and write_file's ballot protection applies
    // here too.
    write_file(path, s3m_encode(song));
}

} // namespace quelp
