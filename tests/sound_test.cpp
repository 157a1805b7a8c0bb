// The sound kit and the S3M writer behind its test modules: modules of our own making played
// through SDL's disk driver and read back, bad files, failed devices, and the setup screen
// driven by keys.
#include "platform/dpmi.h"
#include "platform/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/midas_kit.h"
#include "platform/machine/vga.h"
#include "platform/midas.h"
#include "platform/pc.h"
#include "tools/common/s3m.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quelp;

// Test cases run as parallel processes: each keeps its own files.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "sound_test_" + std::to_string(getpid()) + "_" + name;
}

// The file as long as it is now: the disk driver's capture grows while a kept card plays.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    // An unreadable or missing file gives an empty vector, not an exception.
    std::vector<uint8_t> bytes(error ? 0 : size_t(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Keeps what was really read, in case the file got shorter after its size was taken; what a
    // device adds meanwhile is left out.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening this way empties an existing file, so one path can serve case after case.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- modules of our own ----

S3M_INSTRUMENT square_wave() {
    // One period in 32 samples, half up and half down. The loop spans the whole sample, so the
    // note sounds until something cuts it.
    S3M_INSTRUMENT square;
    square.name = "square";
    for (int i = 0; i < 32; i++) {
        square.pcm8.push_back(i < 16 ? 96 : -96);
    }
    square.loop_end = 32;
    return square;
}

// A note for the first `sounding_rows` rows of one fast pattern, silence after it (or none when
// it sounds throughout): each repeat shows as a fresh onset one module length later.
S3M_SONG pulse_song(int sounding_rows) {
    S3M_SONG song;
    song.name = "pulse";
    song.channels = 1;
    // The shortest rows: one tick of 2.5 / 255 s, so the 64 rows last about 0.63 s and 16 sounding
    // rows about 0.16 s.
    song.speed = 1;
    song.tempo = 255;
    song.instruments = {square_wave()};
    S3M_PATTERN pattern{};
    pattern[0][0] = {s3m_note(4, 0), 1, 64, 0, 0};
    // With all rows sounding there is no row left to hold the cut. With 0 the cut replaces the
    // note itself, and the song is silent from start to end.
    if (sounding_rows < S3M_ROWS) {
        pattern[sounding_rows][0].note = S3M_NOTE_CUT;
    }
    song.patterns = {pattern};
    song.orders = {0};
    return song;
}

openmpt::module decode(const S3M_SONG& song) {
    // Passes through the writer and the player at once; either throws on a song it does not
    // accept, which fails the calling test.
    return openmpt::module(s3m_encode(song));
}

std::vector<int16_t> render(const S3M_SONG& song, int rate, double seconds) {
    openmpt::module module = decode(song);
    // Starts as zeros, so frames past the end of the song read as silence. The callers ask for 0.5
    // s, less than the 0.63 s that pulse_song lasts.
    std::vector<int16_t> mono(size_t(rate * seconds));
    module.read(rate, mono.size(), mono.data());
    return mono;
}

int zero_crossings(const std::vector<int16_t>& s) {
    int count = 0;
    for (size_t i = 1; i < s.size(); i++) {
        // Zero counts as positive, so touching zero from above is no crossing. A pure tone crosses
        // twice a period.
        count += (s[i - 1] < 0) != (s[i] < 0);
    }
    return count;
}

int peak(const std::vector<int16_t>& s, size_t from = 0, size_t to = SIZE_MAX) {
    int top = 0;
    // The end is clamped to the data, and a range that starts past it gives 0, the same as
    // silence.
    for (size_t i = from; i < std::min(to, s.size()); i++) {
        top = std::max(top, std::abs(int(s[i])));
    }
    return top;
}

// ---- the S3M writer ----

TEST(S3mWriter, CellsReadBackAsWritten) {
    S3M_SONG song = pulse_song(S3M_ROWS);
    song.channels = 3;
    // Two of the cells below name instrument 2, and the writer refuses a cell whose instrument the
    // song does not have.
    song.instruments.push_back(square_wave());
    S3M_PATTERN pattern{};
    // The four cells cover a full cell, one without a volume, a bare note cut, and an effect
    // without a note in the last row of the last channel.
    pattern[0][0] = {s3m_note(4, 0), 1, 32, 'D', 0x0F};
    pattern[1][1] = {s3m_note(0, 11), 2, S3M_NO_VOLUME, 'A', 3};
    pattern[2][2] = {S3M_NOTE_CUT, 0, 0, 0, 0};
    pattern[63][2] = {S3M_NO_NOTE, 2, S3M_NO_VOLUME, 'T', 0x80};
    song.patterns = {pattern};
    openmpt::module module = decode(song);

    struct CELL {
        int row, channel;
        std::string note, instrument, volume, effect, param;
    };
    // A volume formats as just the letter v, whatever its value. The last entry is a cell nobody
    // filled in, which must read back as blank.
    const CELL cells[] = {
        {0, 0, "C-5", "01", "v", "D", "0F"}, // the player counts octaves from one higher
        {1, 1, "B-1", "02", " ", "A", "03"},  {2, 2, "^^^", "..", "v", ".", ".."},
        {63, 2, "...", "02", " ", "T", "80"}, {1, 0, "...", "..", " ", ".", ".."},
    };
    for (const CELL& c : cells) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " channel " + std::to_string(c.channel));
        auto field = [&](int command) {
            return module.format_pattern_row_channel_command(0, c.row, c.channel, command);
        };
        EXPECT_EQ(field(openmpt::module::command_note), c.note);
        EXPECT_EQ(field(openmpt::module::command_instrument), c.instrument);
        EXPECT_EQ(field(openmpt::module::command_volumeffect), c.volume);
        EXPECT_EQ(field(openmpt::module::command_effect), c.effect);
        EXPECT_EQ(field(openmpt::module::command_parameter), c.param);
    }
    // Reads the volume as a number, which the formatted field above does not show.
    EXPECT_EQ(module.get_pattern_row_channel_command(0, 0, 0, openmpt::module::command_volume), 32);
    EXPECT_EQ(module.get_num_channels(), 3);
    EXPECT_EQ(module.get_num_samples(), 2);
}

TEST(S3mWriter, HeaderFieldsReachThePlayerWithoutWarnings) {
    S3M_SONG song = pulse_song(16);
    song.name = "twenty-seven characters ok";
    song.instruments[0].name = "lead";
    openmpt::module module = decode(song);
    // These go through libopenmpt's own reading of the header, so a field written at the wrong
    // place shows up as a wrong value here.
    EXPECT_EQ(module.get_metadata("title"), song.name);
    EXPECT_EQ(module.get_metadata("type"), "s3m");
    EXPECT_EQ(module.get_metadata("warnings"), "");
    EXPECT_EQ(module.get_sample_names().at(0), "lead");
    EXPECT_EQ(module.get_current_speed(), 1);
    EXPECT_EQ(module.get_current_tempo(), 255);
}

// A row lasts speed ticks of 2.5 / tempo seconds; 64 rows a pattern.
TEST(S3mWriter, SpeedTempoAndOrdersGiveTheDuration) {
    struct CASE {
        int speed, tempo;
        std::vector<uint8_t> orders;
        double seconds;
    };
    // The first case is 64 rows x 6 ticks x 2.5 / 125 = 7.68 s. The second plays three orders, 9.6
    // s in all; the third plays pattern 1 alone, so the time follows the orders and not the number
    // of patterns.
    const CASE cases[] = {
        {6, 125, {0}, 7.68},
        {3, 150, {0, 1, 0}, 3 * 64 * 3 * 2.5 / 150},
        {1, 255, {1}, 64 * 2.5 / 255},
    };
    for (const CASE& c : cases) {
        S3M_SONG song = pulse_song(16);
        song.speed = c.speed;
        song.tempo = c.tempo;
        // Order 1 needs a second pattern, or the writer would refuse the song.
        song.patterns.push_back(song.patterns[0]);
        song.orders = c.orders;
        EXPECT_NEAR(decode(song).get_duration_seconds(), c.seconds, 1e-3)
            << "speed " << c.speed << " tempo " << c.tempo;
    }
}

// A 441 Hz sine (100 samples a period at C-4 = 44100 Hz) in either sample width: the same
// pitch and the same level, which a wrong sign, width or byte order would spoil.
TEST(S3mWriter, EightAndSixteenBitSamplesPlayAlike) {
    std::vector<int> levels;
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        S3M_SONG song = pulse_song(S3M_ROWS);
        S3M_INSTRUMENT& sine = song.instruments[0];
        // A sample may have one width only, so the 8-bit square wave has to go before the sine is
        // put in.
        sine.pcm8.clear();
        for (int i = 0; i < 100; i++) {
            double s = std::sin(i * 2 * M_PI / 100);
            if (wide) {
                // 32000 of 32768 and 125 of 128 are the same share of full scale, so both widths
                // should come out equally loud.
                sine.pcm16.push_back(int16_t(std::lround(32000 * s)));
            } else {
                sine.pcm8.push_back(int8_t(std::lround(125 * s)));
            }
        }
        // The loop end counts samples, not bytes, so it is 100 for both widths.
        sine.loop_end = 100;
        sine.c2spd = 44100;
        std::vector<int16_t> mono = render(song, 44100, 0.5);
        // 441 periods a second for half a second, with two crossings each, make 441 crossings.
        EXPECT_NEAR(zero_crossings(mono), 441, 3);
        levels.push_back(peak(mono));
    }
    // Two silent renderings would agree with each other, so one level is checked on its own first.
    EXPECT_GT(levels[0], 1000);
    EXPECT_NEAR(levels[0], levels[1], levels[1] / 20);
}

TEST(S3mWriter, OnlyALoopingSampleSoundsPastItsEnd) {
    for (bool loops : {false, true}) {
        S3M_SONG song = pulse_song(S3M_ROWS);
        S3M_INSTRUMENT& square = song.instruments[0];
        square.pcm8.clear();
        for (int i = 0; i < 4410; i++) { // 0.1 s at C-4
            square.pcm8.push_back(i % 100 < 50 ? 90 : -90);
        }
        square.c2spd = 44100;
        square.loop_begin = 0;
        // A loop end of 0 leaves the sample without a loop.
        square.loop_end = loops ? 4410 : 0;
        std::vector<int16_t> mono = render(song, 44100, 0.5);
        // Looks at the first 4000 frames, inside the 4410 that the sample lasts.
        EXPECT_GT(peak(mono, 0, 4000), 1000);
        if (loops) {
            // Frame 8820 is at 0.2 s, twice the length of the sample, so sound from there on comes
            // from the loop.
            EXPECT_GT(peak(mono, 8820), 1000);
        } else {
            EXPECT_LT(peak(mono, 8820), 50);
        }
    }
}

TEST(S3mWriter, RefusesWhatTheFormatCannotHold) {
    // One way to spoil a valid song; the lambdas capture nothing, so a plain function pointer
    // holds them.
    struct CASE {
        const char* what;
        void (*spoil)(S3M_SONG&);
    };
    // The song has one pattern, one instrument and a sample of 32 values, so order 1, instrument 2
    // and loop end 33 each lie just past what exists.
    const CASE cases[] = {
        {"no channel", [](S3M_SONG& s) { s.channels = 0; }},
        {"17 channels", [](S3M_SONG& s) { s.channels = 17; }},
        {"no order", [](S3M_SONG& s) { s.orders.clear(); }},
        {"order past the patterns", [](S3M_SONG& s) { s.orders.push_back(1); }},
        {"tempo 32", [](S3M_SONG& s) { s.tempo = 32; }},
        {"speed 0", [](S3M_SONG& s) { s.speed = 0; }},
        {"global volume 65", [](S3M_SONG& s) { s.global_volume = 65; }},
        {"28-character name", [](S3M_SONG& s) { s.name = std::string(28, 'x'); }},
        {"both sample widths",
         [](S3M_SONG& s) {
             s.instruments[0].pcm16 = {1, 2};
         }},
        {"no sample data", [](S3M_SONG& s) { s.instruments[0].pcm8.clear(); }},
        {"loop past the sample", [](S3M_SONG& s) { s.instruments[0].loop_end = 33; }},
        {"instrument volume 65", [](S3M_SONG& s) { s.instruments[0].volume = 65; }},
        {"note 96", [](S3M_SONG& s) { s.patterns[0][5][0].note = 96; }},
        {"missing instrument", [](S3M_SONG& s) { s.patterns[0][5][0].instrument = 2; }},
        {"cell volume 65", [](S3M_SONG& s) { s.patterns[0][5][0].volume = 65; }},
        {"effect digit", [](S3M_SONG& s) { s.patterns[0][5][0].effect = '1'; }},
    };
    for (const CASE& c : cases) {
        // Starts from a fresh song each time, so the refusal can come only from the one thing the
        // case changed.
        S3M_SONG song = pulse_song(16);
        c.spoil(song);
        EXPECT_THROW(s3m_encode(song), S3mError) << c.what;
    }
}

TEST(S3mWriter, CellsBeyondTheChannelCountAreLeftOut) {
    S3M_SONG song = pulse_song(16);
    // Instrument 7, volume 99 and effect '1' would each be refused in a channel the song uses.
    // This is channel 3 of a song with one.
    song.patterns[0][5][3] = {s3m_note(4, 0), 7, 99, '1', 0}; // not valid, but not a channel
    EXPECT_EQ(decode(song).get_num_channels(), 1);
}

// ---- the sound kit ----

// Frames where the left channel rises out of at least `gap` frames of silence.
std::vector<size_t> onsets(const std::vector<int16_t>& left, size_t gap) {
    constexpr int LOUD = 500;
    std::vector<size_t> found;
    // Starts as if the gap had already passed, so a sound at frame 0 counts as an onset.
    size_t quiet = gap;
    for (size_t i = 0; i < left.size(); i++) {
        // A wave dips below the threshold at each crossing. Those dips are far shorter than the
        // gap, so they do not start a new onset.
        if (std::abs(int(left[i])) < LOUD) {
            quiet++;
            continue;
        }
        if (quiet >= gap) {
            found.push_back(i);
        }
        quiet = 0;
    }
    return found;
}

// Runs the kit against SDL's disk driver, which writes what a card would play into a file. A test
// picks the driver, goes through the kit's calls in their order, and then reads the sound back
// from the capture.
class SoundKit : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_reset();
        nearptr_enable();
        capture_file = temp_path("capture.raw");
        // Some tests take the file's existence as proof that a device was opened, so none may be
        // left from before.
        std::filesystem::remove(capture_file);
        // SDL looks at these variables when the device is opened, so they are set before anything
        // can open one.
        setenv("SDL_DISKAUDIOFILE", capture_file.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1); // capture a buffer a millisecond
        module_file = temp_path("pulse.s3m");
        s3m_write(module_file, pulse_song(16));
        // Puts the settings back to their defaults, first device and 44100 Hz; the key sequences
        // below count from there.
        MIDASstartup();
    }
    void TearDown() override {
        // Closes the kit before the files go, so that a device not kept open stops writing first.
        MIDASclose();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Removing a file that is not there is no error, so the list may name files a test did not
        // make.
        for (const std::string& path : {capture_file, module_file, temp_path("bad.mod")}) {
            std::filesystem::remove(path);
        }
    }

    // Has to come before the kit detects, configures or opens a device, as SDL picks its driver
    // when its audio starts.
    static void use_driver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }

    static double module_seconds(const std::string& path) {
        // Takes the length from the file itself, so it holds for whatever song the test has
        // written.
        std::vector<uint8_t> bytes = file_bytes(path);
        return openmpt::module(bytes).get_duration_seconds();
    }

    size_t captured_bytes() const {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(capture_file, error);
        // A capture that does not exist yet counts as empty, which lets a caller wait for it from
        // the start.
        return error ? 0 : size_t(size);
    }

    // The disk driver writes as the callback renders; gives up after a generous while.
    bool wait_for_capture(size_t bytes) const {
        // The steady clock does not move when the system time is set, so the limit is a true 30
        // seconds.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (captured_bytes() < bytes) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            SDL_Delay(1);
        }
        return true;
    }

    std::vector<int16_t> captured_left() const {
        std::vector<uint8_t> bytes = file_bytes(capture_file);
        // A frame is 4 bytes, a 16-bit left and a 16-bit right sample; a cut-off last frame is
        // dropped.
        std::vector<int16_t> left(bytes.size() / 4);
        for (size_t i = 0; i < left.size(); i++) {
            // The low byte comes first: 0x34 followed by 0x12 is 0x1234. The cast turns values
            // from 0x8000 up into negative samples.
            left[i] = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
        }
        return left;
    }

    // The left channel of the frames the device writes past byte `from` of the file it holds
    // open as fd, once it has written that many; empty when it never does.
    static std::vector<int16_t> held_left(int fd, size_t from, size_t frames) {
        // Reads through the descriptor and not the path, so it works after the file has been
        // removed. The start must lie on a frame boundary, or left and right would mix.
        std::vector<uint8_t> bytes(4 * frames);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t got = 0; got < bytes.size();) {
            // Reads at an explicit place and goes on where the last piece ended, since a read may
            // return less than was asked.
            ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, off_t(from + got));
            if (n < 0 || std::chrono::steady_clock::now() > give_up) {
                return {};
            }
            got += size_t(n);
            // Nothing read means the end of the file for now, not a failure; the device may still
            // add to it.
            if (n == 0) {
                SDL_Delay(1);
            }
        }
        std::vector<int16_t> left(frames);
        for (size_t i = 0; i < frames; i++) {
            left[i] = int16_t(bytes[4 * i] | bytes[4 * i + 1] << 8);
        }
        return left;
    }

    std::string capture_file;
    std::string module_file;
};

TEST_F(SoundKit, DetectionFindsRealDriversOnly) {
    struct CASE {
        const char* driver;
        bool card;
    };
    for (CASE c : {CASE{"dummy", false}, CASE{"disk", true}, CASE{"no-such-driver", false}}) {
        use_driver(c.driver);
        // Starts the kit again after the driver changes, so each case detects from the default
        // settings.
        MIDASstartup();
        EXPECT_EQ(MIDASdetectSoundCard(), c.card) << c.driver;
        MIDASclose();
    }
}

// The keys start in the device list with 44100 Hz chosen, and Right or Tab moves to the rates,
// where Up gives 22050 and Down 48000.
struct RATE_CASE {
    int rate;
    std::vector<int> keys; // in the setup screen
};

// GoogleTest finds this overload by the type's namespace and uses it in its messages; otherwise it
// would print the bytes of the struct.
void PrintTo(const RATE_CASE& c, std::ostream* out) {
    *out << c.rate << " Hz";
}

// Joins the kit's fixture with a parameter, which TEST_P needs.
class SoundKitRate : public SoundKit, public ::testing::WithParamInterface<RATE_CASE> {};

// The captured output sounds, and the note comes back once per module length: the module
// played whole, at the rate chosen in the setup, then repeated.
TEST_P(SoundKitRate, CapturedMusicSoundsAndRepeatsAfterTheModuleLength) {
    use_driver("disk");
    for (int key : GetParam().keys) {
        // The keys are queued before the setup screen runs, because the screen reads them while
        // MIDASconfig is still under way.
        keyboard_push(key);
    }
    ASSERT_TRUE(MIDASconfig());
    ASSERT_TRUE(MIDASinit());
    MIDASmodule module = MIDASloadModule(module_file.c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(MIDASplayModule(module, 0));
    // Taken once play has begun, so that what the device wrote before it does not count towards
    // the wait.
    size_t started_at = captured_bytes();

    const int rate = GetParam().rate;
    // The length of the module in frames at this rate: about 0.63 s x 44100, some 27,700 frames.
    const double period = module_seconds(module_file) * rate;
    ASSERT_TRUE(
        wait_for_capture(started_at + size_t(4 * (3.5 * period + 2 * MIDAS_BUFFER_FRAMES))));
    MIDASstopModule(module);
    MIDASclose();

    std::vector<int16_t> left = captured_left();
    // The note sounds for a quarter of the module and rests for three quarters, so a gap of a
    // quarter is found once per repeat.
    std::vector<size_t> on = onsets(left, size_t(period / 4));
    ASSERT_GE(on.size(), 3u);
    // Allows 2 ms either way, 88 frames at 44100 Hz. A module played at another rate than the
    // chosen one would miss by far more.
    EXPECT_NEAR(double(on[1] - on[0]), period, rate * 0.002);
    EXPECT_NEAR(double(on[2] - on[1]), period, rate * 0.002);
    EXPECT_GT(peak(left, on[0], on[0] + size_t(period / 8)), 4000);
    // 16 of the 64 rows sound, the rest is silence up to the next onset's ramp.
    EXPECT_LT(peak(left, on[0] + size_t(period * 0.3), on[1] - rate / 1000), 100);
}

// The rate alone serves as the name of the case, as a test name allows digits but no spaces.
INSTANTIATE_TEST_SUITE_P(Rates, SoundKitRate,
                         ::testing::Values(RATE_CASE{44100, {KEY_ENTER}},
                                           RATE_CASE{22050, {KEY_RIGHT, KEY_UP, KEY_ENTER}},
                                           RATE_CASE{48000, {KEY_TAB, KEY_DOWN, KEY_ENTER}}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// What the card plays is the module as libopenmpt renders it on its own, from its first frame:
// the callback's chunks change nothing but the dither, a bit or two.
TEST_F(SoundKit, TheCardPlaysTheModuleAsLibopenmptRendersIt) {
    use_driver("disk");
    // Detection stands in for the setup screen here and leaves the default rate, at which the
    // reference is rendered below.
    ASSERT_TRUE(MIDASdetectSoundCard());
    ASSERT_TRUE(MIDASinit());
    MIDASmodule module = MIDASloadModule(module_file.c_str());
    ASSERT_TRUE(MIDASplayModule(module, 0));
    const size_t frames = 3 * MIDAS_BUFFER_FRAMES;
    // Waits for two buffers more than are compared, since the capture may start with silence from
    // before the music.
    ASSERT_TRUE(wait_for_capture(captured_bytes() + 4 * (frames + 2 * MIDAS_BUFFER_FRAMES)));
    MIDASstopModule(module);
    MIDASclose();

    openmpt::module reference(file_bytes(module_file));
    // Repeats without end, as the card does, so the reference does not run out before the frames
    // asked for.
    reference.set_repeat_count(-1);
    std::vector<int16_t> stereo(2 * frames);
    ASSERT_EQ(reference.read_interleaved_stereo(MIDAS_DEFAULT_RATE, frames, stereo.data()), frames);
    std::vector<int16_t> want(frames);
    for (size_t i = 0; i < frames; i++) {
        want[i] = stereo[2 * i];
    }
    std::vector<int16_t> got = captured_left();
    auto loud = [](int16_t v) { return std::abs(int(v)) > 100; };
    // The first loud sample serves as a common mark. Subtracting its place in the reference from
    // its place in the capture gives the capture frame where the module begins.
    size_t start_want = size_t(std::find_if(want.begin(), want.end(), loud) - want.begin());
    size_t start_got = size_t(std::find_if(got.begin(), got.end(), loud) - got.begin());
    // The search returns the full length when nothing is loud, so this also fails on a silent
    // reference.
    ASSERT_LT(start_want, size_t(MIDAS_BUFFER_FRAMES));
    // The places are unsigned, and the subtraction below would wrap if the capture's mark came
    // first. The next check keeps the comparison inside the capture, and fails if nothing loud was
    // captured.
    ASSERT_GE(start_got, start_want);
    ASSERT_GE(got.size(), start_got - start_want + frames);
    int most = 0;
    for (size_t i = 0; i < frames; i++) {
        most = std::max(most, std::abs(int(got[start_got - start_want + i]) - int(want[i])));
    }
    EXPECT_LE(most, 2);
}

TEST_F(SoundKit, StoppedMusicFallsSilent) {
    use_driver("disk");
    // The note now sounds through all the rows, so silence in the capture can come only from the
    // stop.
    s3m_write(module_file, pulse_song(S3M_ROWS));
    ASSERT_TRUE(MIDASdetectSoundCard());
    ASSERT_TRUE(MIDASinit());
    MIDASmodule module = MIDASloadModule(module_file.c_str());
    ASSERT_TRUE(MIDASplayModule(module, 0));
    const size_t buffer_bytes = 4 * MIDAS_BUFFER_FRAMES;
    ASSERT_TRUE(wait_for_capture(captured_bytes() + 4 * buffer_bytes));
    EXPECT_TRUE(MIDASstopModule(module));
    size_t stopped_at = captured_bytes();
    // The device goes on writing after the stop, which gives the silence to be checked; eight
    // buffers leave plenty behind the two that are skipped.
    ASSERT_TRUE(wait_for_capture(stopped_at + 8 * buffer_bytes));
    MIDASclose();

    std::vector<int16_t> left = captured_left();
    // The capture is counted in bytes and the samples in frames, hence the division by 4.
    EXPECT_GT(peak(left, 0, stopped_at / 4), 4000);
    // What the callback had rendered before the stop may still reach the file.
    EXPECT_EQ(peak(left, stopped_at / 4 + 2 * MIDAS_BUFFER_FRAMES), 0);
}

TEST_F(SoundKit, ADeviceThatFailsToStartPlaysNothing) {
    use_driver("disk");
    // Replaces the path that SetUp set; the next test's SetUp sets it again.
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-directory/capture.raw", 1);
    EXPECT_FALSE(MIDASdetectSoundCard());
    keyboard_push(KEY_HOME); // detection chose "No sound"; the first device cannot open its file
    keyboard_push(KEY_ENTER);
    // The screen accepts a device without the failure showing; it is MIDASinit that reports it.
    ASSERT_TRUE(MIDASconfig());
    EXPECT_FALSE(MIDASinit());
    MIDASmodule module = MIDASloadModule(module_file.c_str());
    // Loading needs no device, so the module is there and only playing it is refused. Stopping it
    // still succeeds.
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(MIDASplayModule(module, 0));
    EXPECT_TRUE(MIDASstopModule(module));
}

TEST_F(SoundKit, NoSoundOpensNoDevice) {
    use_driver("disk");
    keyboard_push(KEY_END);
    keyboard_push(KEY_ENTER);
    ASSERT_TRUE(MIDASconfig());
    // Choosing no sound is a valid setup and succeeds, unlike a device that fails to open; playing
    // then returns false.
    EXPECT_TRUE(MIDASinit());
    MIDASmodule module = MIDASloadModule(module_file.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(MIDASplayModule(module, 0));
    // The disk driver creates its file when it opens, so its absence shows that no device was
    // opened.
    EXPECT_FALSE(std::filesystem::exists(capture_file));
}

TEST_F(SoundKit, FilesThatAreNoModuleGiveNoModule) {
    std::vector<uint8_t> noise(4096);
    std::mt19937 random(5);
    for (uint8_t& b : noise) {
        b = uint8_t(random());
    }
    std::vector<uint8_t> module = file_bytes(module_file);
    struct CASE {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const CASE cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"noise", noise},
        {"header cut short", std::vector<uint8_t>(module.begin(), module.begin() + 40)},
    };
    // The device works in this test, so a null module can be put down to the file alone.
    use_driver("disk");
    ASSERT_TRUE(MIDASdetectSoundCard());
    ASSERT_TRUE(MIDASinit());
    for (const CASE& c : cases) {
        std::string path = temp_path("bad.mod");
        write_bytes(path, c.bytes);
        MIDASmodule bad = MIDASloadModule(path.c_str());
        EXPECT_EQ(bad, nullptr) << c.what;
        // Play and stop both accept the null module and answer false, so a program can go on after
        // a failed load.
        EXPECT_FALSE(MIDASplayModule(bad, 0));
        EXPECT_FALSE(MIDASstopModule(bad));
    }
    EXPECT_EQ(MIDASloadModule(temp_path("missing.s3m").c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(::testing::TempDir().c_str()), nullptr); // a directory
}

// ---- the setup screen ----

std::string text_row(const uint8_t* text, int row) {
    std::string s;
    for (int column = 0; column < TEXT_COLUMNS; column++) {
        // Text memory holds two bytes a cell, the character and then its colour, so the characters
        // are at the even places.
        s += char(text[2 * (row * TEXT_COLUMNS + column)]);
    }
    return s;
}

// The row and column where `label` shows, or -1, -1.
std::pair<int, int> find_label(const uint8_t* text, const std::string& label) {
    for (int row = 0; row < TEXT_ROWS; row++) {
        // The topmost match wins, so a label must not also be part of other text higher on the
        // screen.
        size_t at = text_row(text, row).find(label);
        if (at != std::string::npos) {
            return {row, int(at)};
        }
    }
    return {-1, -1};
}

uint8_t colour_of(const uint8_t* text, const std::string& label) {
    auto [row, column] = find_label(text, label);
    // Gives 0 for a label that is not shown, so a test that compares colours checks first that its
    // labels are there.
    return row < 0 ? 0 : text[2 * (row * TEXT_COLUMNS + column) + 1];
}

bool text_cleared() {
    const uint8_t* text = vga_text();
    for (int i = 0; i < TEXT_COLUMNS * TEXT_ROWS; i++) {
        // A cleared cell is a blank in colour 0x07, light grey on black.
        if (text[2 * i] != ' ' || text[2 * i + 1] != 0x07) {
            return false;
        }
    }
    return true;
}

// The keys pressed and what MIDASconfig returns and leaves in midas_settings; the name becomes
// part of the test's name, so it has letters, digits and underscores only.
struct KEYS_CASE {
    const char* name;
    std::vector<int> keys;
    bool confirmed;
    bool sound;
    int rate;
};

void PrintTo(const KEYS_CASE& c, std::ostream* out) {
    *out << c.name;
}

class SetupKeys : public SoundKit, public ::testing::WithParamInterface<KEYS_CASE> {};

// With the disk driver the list is its one device, then "No sound".
TEST_P(SetupKeys, KeysChooseDeviceAndRate) {
    use_driver("disk");
    for (int key : GetParam().keys) {
        keyboard_push(key);
    }
    // A cancelled setup returns false and leaves the settings as they were, here a card at 44100
    // Hz. The screen is cleared either way.
    EXPECT_EQ(MIDASconfig(), GetParam().confirmed);
    EXPECT_EQ(midas_settings.sound, GetParam().sound);
    EXPECT_EQ(midas_settings.rate, GetParam().rate);
    EXPECT_TRUE(text_cleared());
}

// The cases past an end tell stopping from wrapping: Down, Down, Up ends on the device if the list
// stops at "No sound", but on "No sound" if it wrapped round. The last case moves both choices and
// then cancels, so neither may show in the settings.
INSTANTIATE_TEST_SUITE_P(
    Paths, SetupKeys,
    ::testing::Values(
        KEYS_CASE{"enter", {KEY_ENTER}, true, true, 44100},
        KEYS_CASE{"down_to_no_sound", {KEY_DOWN, KEY_ENTER}, true, false, 44100},
        KEYS_CASE{
            "down_stops_at_the_end", {KEY_DOWN, KEY_DOWN, KEY_UP, KEY_ENTER}, true, true, 44100},
        KEYS_CASE{"right_then_down", {KEY_RIGHT, KEY_DOWN, KEY_ENTER}, true, true, 48000},
        KEYS_CASE{
            "tab_then_up_past_the_top", {KEY_TAB, KEY_UP, KEY_UP, KEY_ENTER}, true, true, 22050},
        KEYS_CASE{"left_returns_to_devices",
                  {KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_ENTER},
                  true,
                  false,
                  44100},
        KEYS_CASE{"escape", {KEY_ESC}, false, true, 44100},
        KEYS_CASE{
            "escape_drops_choices", {KEY_DOWN, KEY_RIGHT, KEY_UP, KEY_ESC}, false, true, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundKit, SetupShowsTheSettingsItWasGiven) {
    use_driver("disk");
    // Chooses "No sound", then moves to the rates and up to 22050, so both choices differ from the
    // defaults.
    keyboard_push(KEY_DOWN);
    keyboard_push(KEY_TAB);
    keyboard_push(KEY_UP);
    keyboard_push(KEY_ENTER);
    ASSERT_TRUE(MIDASconfig());
    MIDAS_SETUP again = midas_setup_from_machine();
    // "No sound" has no entry among the devices; its index is the one just past them.
    EXPECT_EQ(again.device, int(again.devices.size())); // "No sound"
    EXPECT_EQ(MIDAS_RATES[again.rate], 22050);
    // Starting again without a session forgets the choices, so the screen opens on the defaults.
    MIDASstartup();
    MIDAS_SETUP fresh = midas_setup_from_machine();
    EXPECT_EQ(fresh.device, 0);
    EXPECT_EQ(MIDAS_RATES[fresh.rate], 44100);
}

// A session that keeps the setup: confirmed once, every later start-up takes it without the
// screen, whether it chose a card or "No sound"; without the session, or once the machine is
// off, the screen comes back.
TEST_F(SoundKit, AKeptSetupServesLaterStartUpsWithoutTheScreen) {
    struct CASE {
        const char* name;
        std::vector<int> keys;
        bool card;
    };
    // Both cases choose 22050 Hz, which is not the default, so a setup that was reset instead of
    // kept shows in the rate.
    for (const CASE& c : {CASE{"card", {KEY_TAB, KEY_UP, KEY_ENTER}, true},
                          CASE{"no_sound", {KEY_DOWN, KEY_TAB, KEY_UP, KEY_ENTER}, false}}) {
        use_driver("disk");
        pc_session.keep_sound_setup = true;
        for (int key : c.keys) {
            keyboard_push(key);
        }
        MIDASstartup();
        ASSERT_TRUE(MIDASconfig()) << c.name;
        // Goes through two later start-ups, since a setup that survived the first might still be
        // lost at the second.
        for (int visit = 0; visit < 2; visit++) {
            MIDASclose();
            pc_reset();
            keyboard_push(KEY_ESC); // what the screen would read, were it shown
            MIDASstartup();
            EXPECT_EQ(MIDASdetectSoundCard(), c.card) << c.name;
            EXPECT_TRUE(MIDASconfig()) << c.name;
            EXPECT_EQ(midas_settings.sound, c.card) << c.name;
            EXPECT_EQ(midas_settings.rate, 22050) << c.name;
            // The key is still waiting, so the screen did not read it. Had it been shown, Escape
            // would have cancelled it.
            EXPECT_EQ(getkey(), KEY_ESC) << c.name << ": the screen was shown";
        }
        midas_forget_setup(); // as at power off
        keyboard_push(KEY_ESC);
        MIDASstartup();
        // With the setup forgotten the screen runs and takes the Escape, hence false, though the
        // session still asks to keep it.
        EXPECT_FALSE(MIDASconfig()) << c.name << ": the screen was not shown";
        // The session is global and would otherwise carry over into the next case and the tests
        // after it.
        pc_session = PC_SESSION{};
        MIDASclose();
    }
    // With no session, a confirmed setup must not last: the next start-up shows the screen again,
    // and the Escape cancels it.
    keyboard_push(KEY_ENTER);
    ASSERT_TRUE(MIDASconfig());
    keyboard_push(KEY_ESC);
    MIDASstartup();
    EXPECT_FALSE(MIDASconfig()) << "kept without a session asking for it";
}

// A session keeps the card open from one start-up to the next, as a PC's card stays in it
// across reboots, and every start-up's music plays through it: the disk driver never opens its
// file again, so a capture file removed between start-ups stays gone while the music goes on
// into the one the device holds. Without a session each start-up opens the device afresh.
TEST_F(SoundKit, ASessionKeepsTheCardOpenAcrossStartUps) {
    use_driver("disk");
    s3m_write(module_file, pulse_song(S3M_ROWS));
    for (bool session : {true, false}) {
        pc_session.keep_sound_setup = session;
        int held = -1; // the file of the first start-up, open here
        for (int start_up = 0; start_up < 2; start_up++) {
            MIDASstartup();
            ASSERT_TRUE(MIDASdetectSoundCard()) << session;
            ASSERT_TRUE(MIDASinit()) << session;
            if (start_up == 0) {
                // Opened while the file still has its name. The descriptor keeps the file readable
                // after the removal at the end of the round.
                held = open(capture_file.c_str(), O_RDONLY);
                ASSERT_GE(held, 0) << session;
            } else {
                // In a session the kept device writes on into the removed file, so the path stays
                // empty; without one, the second start-up creates the file anew.
                EXPECT_EQ(std::filesystem::exists(capture_file), !session)
                    << session << ": the device was opened again, or never";
            }
            MIDASmodule module = MIDASloadModule(module_file.c_str());
            ASSERT_TRUE(MIDASplayModule(module, 0)) << session;
            // Without a session the first device is closed by the second round, and nothing more
            // would arrive in the file held here.
            if (session || start_up == 0) {
                struct stat at {};
                ASSERT_EQ(fstat(held, &at), 0);
                std::vector<int16_t> left =
                    held_left(held, size_t(at.st_size), 4 * MIDAS_BUFFER_FRAMES);
                EXPECT_GT(peak(left), 4000) << session << ", start-up " << start_up;
            }
            MIDASstopModule(module);
            MIDASclose();
            // Removes the name alone; the data lives on as long as the device or this test has the
            // file open.
            std::filesystem::remove(capture_file);
        }
        close(held);
        midas_forget_setup(); // as at power off
        pc_session = PC_SESSION{};
    }
}

// The card that detection found is the one the start-up plays through, opened once, with or
// without a session: closing an SDL device sleeps two buffers, which would hold the scene back
// from the window by as long. The disk driver's capture file, removed between detection and
// MIDASinit, stays gone while the music goes into the one the device holds.
TEST_F(SoundKit, TheDetectedCardIsTheOneTheStartUpPlaysThrough) {
    use_driver("disk");
    s3m_write(module_file, pulse_song(S3M_ROWS));
    for (bool session : {false, true}) {
        pc_session.keep_sound_setup = session;
        MIDASstartup();
        ASSERT_TRUE(MIDASdetectSoundCard()) << session;
        int held = open(capture_file.c_str(), O_RDONLY);
        ASSERT_GE(held, 0) << session << ": detection opened no device";
        std::filesystem::remove(capture_file);
        ASSERT_TRUE(MIDASinit()) << session;
        EXPECT_FALSE(std::filesystem::exists(capture_file)) << session << ": opened again";
        MIDASmodule module = MIDASloadModule(module_file.c_str());
        ASSERT_TRUE(MIDASplayModule(module, 0)) << session;
        struct stat at {};
        ASSERT_EQ(fstat(held, &at), 0);
        std::vector<int16_t> left = held_left(held, size_t(at.st_size), 4 * MIDAS_BUFFER_FRAMES);
        EXPECT_GT(peak(left), 4000) << session;
        MIDASstopModule(module);
        MIDASclose();
        close(held);
        midas_forget_setup(); // as at power off
        pc_session = PC_SESSION{};
        std::filesystem::remove(capture_file);
    }
}

// The module a kept card holds for the next start-up is only the same bytes again: a module
// file changed between start-ups plays as it is now.
TEST_F(SoundKit, AKeptCardPlaysTheModuleFileAsItIsNow) {
    use_driver("disk");
    pc_session.keep_sound_setup = true;
    // A sounding, a silent and again a sounding module under the same path: an old one played
    // again would be heard in the second round or missed in the third.
    for (int sounding_rows : {S3M_ROWS, 0, S3M_ROWS}) {
        s3m_write(module_file, pulse_song(sounding_rows));
        MIDASstartup();
        ASSERT_TRUE(MIDASdetectSoundCard());
        ASSERT_TRUE(MIDASinit());
        MIDASmodule module = MIDASloadModule(module_file.c_str());
        ASSERT_TRUE(MIDASplayModule(module, 0));
        size_t at = captured_bytes();
        // Eight bytes for each frame of a buffer, so two buffers' worth at 4 bytes a frame.
        ASSERT_TRUE(wait_for_capture(at + 8 * MIDAS_BUFFER_FRAMES));
        MIDASstopModule(module);
        MIDASclose();
        std::vector<int16_t> left = captured_left();
        // Skips the first buffer after the mark, which may still hold what was rendered before
        // this module.
        int loudest = peak(left, at / 4 + MIDAS_BUFFER_FRAMES);
        if (sounding_rows > 0) {
            EXPECT_GT(loudest, 4000);
        } else {
            EXPECT_LT(loudest, 100) << "the module of the start-up before played";
        }
    }
    midas_forget_setup(); // as at power off
    pc_session = PC_SESSION{};
}

TEST(SetupScreen, AClosedWindowCancels) {
    MIDAS_SETUP setup;
    // A key goes straight to the setup without a screen or a device; the result tells whether it
    // is still open. A key it has no use for leaves it open.
    EXPECT_EQ(midas_setup_key(setup, KEY_QUIT), SETUP_CANCELLED);
    EXPECT_EQ(midas_setup_key(setup, 'x'), SETUP_OPEN);
}

// Three looks: the cursor in the focused list, the choice in the other, plain entries; moving
// the focus swaps the first two.
TEST(SetupScreen, TheFocusedListShowsTheCursorTheOtherItsChoice) {
    MIDAS_SETUP setup;
    setup.devices = setup.names = {"Alpha", "Beta"};
    // Index 1 is "Beta". The focus starts in the device list and the rate at 44100 Hz, so these
    // two are the cursor and the choice.
    setup.device = 1;
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS);
    midas_setup_draw(setup, text.data());
    // A missing label would have colour 0, which could pass for a look of its own, so all are
    // found first.
    for (const char* label : {"Alpha", "Beta", "No sound", "22050 Hz", "44100 Hz"}) {
        ASSERT_GE(find_label(text.data(), label).first, 0) << label;
    }
    uint8_t cursor = colour_of(text.data(), "Beta");
    uint8_t chosen = colour_of(text.data(), "44100 Hz");
    uint8_t plain = colour_of(text.data(), "Alpha");
    EXPECT_NE(cursor, chosen);
    EXPECT_NE(cursor, plain);
    EXPECT_NE(chosen, plain);
    EXPECT_EQ(colour_of(text.data(), "No sound"), plain);
    EXPECT_EQ(colour_of(text.data(), "22050 Hz"), plain);

    // The focus moves to the rates while both selections stay, so just the two colours change
    // places.
    midas_setup_key(setup, KEY_RIGHT);
    midas_setup_draw(setup, text.data());
    EXPECT_EQ(colour_of(text.data(), "Beta"), chosen);
    EXPECT_EQ(colour_of(text.data(), "44100 Hz"), cursor);
    EXPECT_EQ(colour_of(text.data(), "Alpha"), plain);
}

TEST(SetupScreen, ALongDeviceListScrollsToKeepTheSelectionInView) {
    MIDAS_SETUP setup;
    for (int i = 1; i <= 15; i++) {
        // The full stop keeps "Device 1." from matching "Device 15." as well.
        setup.devices.push_back("Device " + std::to_string(i) + ".");
    }
    setup.names = setup.devices;
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS);
    auto shown = [&](const std::string& label) {
        // Draws again into the same buffer before searching, so an entry scrolled out of view must
        // also be wiped from it.
        midas_setup_draw(setup, text.data());
        return find_label(text.data(), label).first >= 0;
    };
    EXPECT_TRUE(shown("Device 1."));
    EXPECT_FALSE(shown("No sound"));
    midas_setup_key(setup, KEY_END);
    EXPECT_TRUE(shown("No sound"));
    // With "No sound" there are 16 entries. At the end of the list Devices 7 to 15 and "No sound"
    // are in view, ten rows, and Device 6 is just above them.
    EXPECT_TRUE(shown("Device 7."));
    EXPECT_FALSE(shown("Device 6."));
    midas_setup_key(setup, KEY_PGUP);
    // A page up goes far enough to scroll the list back, not just to move the cursor within the
    // rows in view.
    EXPECT_TRUE(shown("Device 6."));
    midas_setup_key(setup, KEY_HOME);
    EXPECT_TRUE(shown("Device 1."));
    EXPECT_FALSE(shown("No sound"));
}

TEST(SetupScreen, ALongDeviceNameStopsAtTheListFrame) {
    constexpr uint8_t SINGLE_VERTICAL = 0xB3;
    MIDAS_SETUP setup;
    setup.devices = setup.names = {std::string(120, 'W')};
    std::vector<uint8_t> text(2 * TEXT_COLUMNS * TEXT_ROWS);
    midas_setup_draw(setup, text.data());
    auto [row, column] = find_label(text.data(), "WWW");
    ASSERT_GE(row, 0);
    std::string line = text_row(text.data(), row);
    // Both sides go through char, so the frame's byte compares equal even where char is signed.
    // The search starts at the name and finds the frame to its right.
    size_t frame = line.find(char(SINGLE_VERTICAL), size_t(column));
    ASSERT_NE(frame, std::string::npos);
    // One column stays free between the name and the frame. The last W of the whole line is taken,
    // so a name running on past the frame would fail too.
    EXPECT_EQ(line.find_last_of('W'), frame - 2);
}

} // namespace
