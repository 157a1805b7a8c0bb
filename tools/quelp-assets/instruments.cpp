// Tonal samples hold whole periods of 128 samples at C-4, so loops close without a click and
// detuned voices (periods 128 and 127) meet again after 16256 samples.
#include "tools/quelp-assets/instruments.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace quelp {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int PERIOD = 128;
constexpr uint32_t TONE_RATE = 33488; // 128 samples per period of C-4 (261.63 Hz)
constexpr uint32_t DRUM_RATE = 22050;
constexpr int DETUNED_LOOP = PERIOD * (PERIOD - 1);

// Samples of f(t) for t in seconds, scaled so the loudest one is `peak` of full scale.
std::vector<int16_t> render(size_t count, double rate, double peak,
                            const std::function<double(double)>& f) {
    std::vector<double> v(count);
    double top = 1e-9;
    for (size_t i = 0; i < count; ++i) {
        v[i] = f(double(i) / rate);
        top = std::max(top, std::abs(v[i]));
    }
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = int16_t(std::lround(v[i] / top * peak * 32767));
    }
    return out;
}

// Repeatable white noise in -1..1.
double noise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1 << 23) - 1;
}

S3M_INSTRUMENT named(const char* name, std::vector<int16_t> pcm, uint32_t rate, int volume) {
    S3M_INSTRUMENT ins;
    ins.name = name;
    ins.pcm16 = std::move(pcm);
    ins.c2spd = rate;
    ins.volume = volume;
    return ins;
}

S3M_INSTRUMENT looped(S3M_INSTRUMENT ins) {
    ins.loop_begin = 0;
    ins.loop_end = uint32_t(ins.pcm16.size());
    return ins;
}

} // namespace

S3M_INSTRUMENT synth_kick() {
    double phase = 0, last = 0;
    auto f = [&](double t) {
        double freq = 48 + 110 * std::exp(-t / 0.035);
        phase += 2 * PI * freq * (t - last);
        last = t;
        double click = t < 0.004 ? 0.5 * (1 - t / 0.004) : 0;
        return std::sin(phase) * std::exp(-t / 0.22) + click;
    };
    return named("kick", render(size_t(0.4 * DRUM_RATE), DRUM_RATE, 0.95, f), DRUM_RATE, 64);
}

S3M_INSTRUMENT synth_snare() {
    uint32_t seed = 7;
    double low = 0;
    auto f = [&](double t) {
        double n = noise(seed);
        low += 0.5 * (n - low); // takes the hiss off the top
        return 0.8 * low * std::exp(-t / 0.08) +
               0.6 * std::sin(2 * PI * 185 * t) * std::exp(-t / 0.04);
    };
    return named("snare", render(size_t(0.28 * DRUM_RATE), DRUM_RATE, 0.9, f), DRUM_RATE, 52);
}

S3M_INSTRUMENT synth_hat(float length) {
    uint32_t seed = 99;
    double previous = 0;
    auto f = [&](double t) {
        double n = noise(seed), high = n - previous; // a difference keeps only the sizzle
        previous = n;
        return high * std::exp(-t / (length / 4));
    };
    return named(length < 0.1f ? "closed hat" : "open hat",
                 render(size_t(length * DRUM_RATE), DRUM_RATE, 0.6, f), DRUM_RATE, 32);
}

// Each harmonic k fades k times faster than the first: the pluck turns dark as it dies.
S3M_INSTRUMENT synth_bass() {
    auto f = [](double t) {
        double v = 0;
        for (int k = 1; k <= 24; ++k) {
            v += std::sin(2 * PI * k * 261.6256 * t) / k * std::exp(-t * (2.0 + 1.1 * k));
        }
        return v * std::min(1.0, t / 0.002);
    };
    return named("bass pluck", render(size_t(0.45 * TONE_RATE), TONE_RATE, 0.9, f), TONE_RATE, 64);
}

S3M_INSTRUMENT synth_lead() {
    auto pulse = [](double cycles) {
        double v = 0;
        for (int k = 1; k <= 15; ++k) {
            v += std::sin(2 * PI * k * cycles) * std::sin(PI * k * 0.3) / k;
        }
        return v;
    };
    auto f = [&](double t) {
        double c = t * TONE_RATE / PERIOD;
        return pulse(c) + pulse(c * PERIOD / (PERIOD - 1));
    };
    return looped(named("lead", render(DETUNED_LOOP, TONE_RATE, 0.8, f), TONE_RATE, 44));
}

S3M_INSTRUMENT synth_pad() {
    auto saw = [](double cycles) {
        double v = 0;
        for (int k = 1; k <= 10; ++k) {
            v += std::sin(2 * PI * k * cycles) / std::pow(k, 1.6);
        }
        return v;
    };
    auto f = [&](double t) {
        double c = t * TONE_RATE / PERIOD;
        return saw(c) + saw(c * PERIOD / (PERIOD - 1)) + 0.5 * saw(2 * c);
    };
    return looped(named("pad", render(DETUNED_LOOP, TONE_RATE, 0.8, f), TONE_RATE, 40));
}

} // namespace quelp
