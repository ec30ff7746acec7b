// Writes the four cue sounds as 16-bit PCM, 44.1 kHz, mono WAV files.
// Build and run from the repository root:
//   c++ -std=c++20 -O2 tools/make-cues.cpp $(pkg-config --cflags --libs sndfile) -o /tmp/make-cues
//   /tmp/make-cues resources/sounds
// The output is deterministic, so regenerating leaves the committed files unchanged.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Samples = std::vector<double>;

Samples Silence(double seconds) {
    return Samples(static_cast<size_t>(std::lround(seconds * kRate)), 0.0);
}

// Short linear fade in and out so no cue starts or ends with a click of its own.
double Edges(double t, double length, double attack, double release) {
    double gain = 1.0;
    if (t < attack) gain = t / attack;
    if (t > length - release) gain = std::min(gain, (length - t) / release);
    return std::max(gain, 0.0);
}

// A tone gliding exponentially from one pitch to another, with a soft octave above it.
Samples Glide(double from, double to, double seconds) {
    Samples out = Silence(seconds);
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double freq = from * std::pow(to / from, t / seconds);
        phase += kTwoPi * freq / kRate;
        out[i] = (std::sin(phase) + 0.25 * std::sin(2.0 * phase)) * Edges(t, seconds, 0.008, 0.06);
    }
    return out;
}

// A bell-like note: a few inharmonic partials dying away at different speeds.
void AddBell(Samples& out, double start, double freq, double decay) {
    const size_t first = static_cast<size_t>(std::lround(start * kRate));
    for (size_t i = first; i < out.size(); ++i) {
        const double t = static_cast<double>(i - first) / kRate;
        const double attack = std::min(t / 0.004, 1.0);
        const double tail = (static_cast<double>(out.size() - i) / kRate) < 0.03
                                ? static_cast<double>(out.size() - i) / kRate / 0.03
                                : 1.0;
        const double v = std::sin(kTwoPi * freq * t) * std::exp(-t / decay) +
                         0.3 * std::sin(kTwoPi * freq * 2.01 * t) * std::exp(-t / (decay * 0.5)) +
                         0.1 * std::sin(kTwoPi * freq * 3.02 * t) * std::exp(-t / (decay * 0.3));
        out[i] += v * attack * tail;
    }
}

// A very short high tone with a sharp decay: heard as a tick rather than a note.
Samples Click() {
    Samples out = Silence(0.07);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = std::sin(kTwoPi * 2200.0 * t) + 0.4 * std::sin(kTwoPi * 3300.0 * t);
        out[i] = v * std::exp(-t / 0.012) * Edges(t, 0.07, 0.001, 0.01);
    }
    return out;
}

Samples Chime() {
    Samples out = Silence(0.45);
    AddBell(out, 0.0, 880.0, 0.12);  // A5
    AddBell(out, 0.14, 1318.5, 0.1); // E6
    return out;
}

bool Write(const std::string& path, Samples samples, double peak) {
    const double top = std::ranges::max(samples, {}, [](double v) { return std::fabs(v); });
    std::vector<short> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = static_cast<short>(std::lround(samples[i] / top * peak * 32767.0));

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const bool ok = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size())) ==
                    static_cast<sf_count_t>(pcm.size());
    sf_close(file);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = Write(dir + "connected.wav", Glide(523.25, 1046.5, 0.3), 0.5);
    ok = Write(dir + "disconnected.wav", Glide(1046.5, 523.25, 0.3), 0.5) && ok;
    ok = Write(dir + "sent.wav", Click(), 0.45) && ok;
    ok = Write(dir + "received.wav", Chime(), 0.35) && ok;
    return ok ? 0 : 1;
}
