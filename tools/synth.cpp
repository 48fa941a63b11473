// murvo-synth: renders the game's sound effects and its music from their text descriptions
// into 16-bit mono WAV files at 22 050 Hz, the format the game opens its audio device in.
//
//   murvo-synth sfx   data/sfx/explode.sfx    explode.wav
//   murvo-synth music data/music/track-01.notes track-01.wav
//
// A sound effect is a list of layers, each a swept oscillator or noise under an envelope.
// The music is written as notes, part by part, and rendered as one loop: a note that rings
// past the end carries on at the start, so the track loops without a seam.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 22050;
constexpr double PI = 3.14159265358979323846;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    fprintf(stderr, "murvo-synth: %s: %s\n", where.c_str(), what.c_str());
    exit(1);
}

// A small deterministic noise source, so that every build makes the same files.
struct Noise {
    uint32_t state = 0x12345678u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state / 4294967295.0) * 2.0 - 1.0;
    }
};

enum Wave { SINE, TRIANGLE, SQUARE, SAW, NOISE, KICK, SNARE, HAT };

bool parse_wave(const std::string& name, Wave* wave) {
    static const std::map<std::string, Wave> waves = {
        {"sine", SINE}, {"triangle", TRIANGLE}, {"square", SQUARE}, {"saw", SAW},
        {"noise", NOISE}, {"kick", KICK}, {"snare", SNARE}, {"hat", HAT}};
    auto it = waves.find(name);
    if (it == waves.end()) return false;
    *wave = it->second;
    return true;
}

// One oscillator voice: a phase, and for noise a low-pass filter whose cutoff is the "pitch".
struct Voice {
    explicit Voice(Wave w) : wave(w) {}
    Wave wave;
    double phase = 0, low = 0, high_prev = 0;
    Noise noise;

    double sample(double hz, double t) {
        switch (wave) {
        case SINE: return step(hz), std::sin(2 * PI * phase);
        case TRIANGLE: return step(hz), 1.0 - 4.0 * std::fabs(phase - 0.5);
        // Square and saw are softened a little: raw edges sound harsh at this sample rate.
        case SQUARE: return step(hz), std::tanh(3.0 * std::sin(2 * PI * phase)) * 0.8;
        case SAW: {
            step(hz);
            double s = 0;
            for (int k = 1; k <= 6 && k * hz < RATE / 2; k++) s += std::sin(2 * PI * k * phase) / k;
            return s * 0.6;
        }
        case NOISE: {
            double a = 1.0 - std::exp(-2 * PI * hz / RATE);
            low += a * (noise.next() - low);
            return low * 1.5;
        }
        case KICK: {
            // A sine that drops from 160 Hz to 45 Hz in a tenth of a second.
            double f = 45 + 115 * std::exp(-t * 30);
            return step(f), std::sin(2 * PI * phase);
        }
        case SNARE: {
            double n = noise.next();
            double body = (step(190), std::sin(2 * PI * phase)) * std::exp(-t * 25);
            return 0.7 * n + 0.5 * body;
        }
        case HAT: {
            // White noise less its low part: a thin tick.
            double n = noise.next();
            double out = n - high_prev;
            high_prev = n;
            return out * 0.5;
        }
        }
        return 0;
    }
    void step(double hz) {
        phase += hz / RATE;
        phase -= std::floor(phase);
    }
};

void write_wav(const std::string& path, const std::vector<double>& samples) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fail(path, "cannot write");
    auto u32 = [&](uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; fwrite(b, 1, 4, f); };
    auto u16 = [&](uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; fwrite(b, 1, 2, f); };
    uint32_t data_bytes = (uint32_t)samples.size() * 2;
    fwrite("RIFF", 1, 4, f);
    u32(36 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);         // PCM
    u16(1);         // mono
    u32(RATE);
    u32(RATE * 2);  // bytes per second
    u16(2);         // bytes per frame
    u16(16);        // bits per sample
    fwrite("data", 1, 4, f);
    u32(data_bytes);
    for (double s : samples) {
        // A soft limit instead of a hard clip where layers add up past full scale.
        double v = std::fabs(s) < 0.9 ? s : std::copysign(0.9 + 0.1 * std::tanh((std::fabs(s) - 0.9) * 10), s);
        u16((uint16_t)(int16_t)std::lround(v * 32767));
    }
    if (fclose(f) != 0) fail(path, "cannot write");
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path, "cannot read");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A comment starts with '#' at the start of a word, so that G#4 stays a pitch.
        for (size_t k = 0; k < line.size(); k++) {
            if (line[k] == '#' && (k == 0 || std::isspace((unsigned char)line[k - 1]))) {
                line.erase(k);
                break;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// ---- sound effects -------------------------------------------------------------------------
//
//   length SECONDS
//   WAVE START DURATION FROM_HZ TO_HZ AMPLITUDE ATTACK RELEASE [repeat EVERY TIMES]
//
// The pitch sweeps exponentially from FROM_HZ to TO_HZ over the layer; the envelope rises
// over ATTACK and falls to silence over the last RELEASE seconds of the layer.

double envelope(double t, double dur, double attack, double release) {
    if (t < 0 || t >= dur) return 0;
    double e = attack > 0 && t < attack ? t / attack : 1.0;
    double left = dur - t;
    if (release > 0 && left < release) {
        double r = left / release;
        e *= r * r;
    }
    return e;
}

void render_sfx(const std::string& in, const std::string& out) {
    double length = -1;
    std::vector<double> mix;
    int lineno = 0;
    struct Layer { Wave wave; double start, dur, f0, f1, amp, attack, release; };
    std::vector<Layer> layers;
    for (const std::string& line : read_lines(in)) {
        lineno++;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        std::string where = in + ":" + std::to_string(lineno);
        if (word == "length") {
            if (!(words >> length) || length <= 0 || length > 10) fail(where, "length wants seconds, up to 10");
            continue;
        }
        Layer layer;
        if (!parse_wave(word, &layer.wave)) fail(where, "unknown wave '" + word + "'");
        if (!(words >> layer.start >> layer.dur >> layer.f0 >> layer.f1 >> layer.amp >> layer.attack >> layer.release))
            fail(where, "a layer wants START DURATION FROM_HZ TO_HZ AMPLITUDE ATTACK RELEASE");
        double every = 0;
        int times = 1;
        std::string rep;
        if (words >> rep) {
            if (rep != "repeat" || !(words >> every >> times) || times < 1) fail(where, "expected 'repeat EVERY TIMES'");
        }
        for (int k = 0; k < times; k++) {
            Layer copy = layer;
            copy.start += k * every;
            layers.push_back(copy);
        }
    }
    if (length <= 0) fail(in, "no length given");
    mix.assign((size_t)std::lround(length * RATE), 0.0);
    for (const Layer& layer : layers) {
        Voice voice(layer.wave);
        size_t first = (size_t)std::lround(layer.start * RATE);
        size_t count = (size_t)std::lround(layer.dur * RATE);
        for (size_t i = 0; i < count && first + i < mix.size(); i++) {
            double t = (double)i / RATE;
            double hz = layer.f0 * std::pow(layer.f1 / layer.f0, t / layer.dur);
            mix[first + i] += layer.amp * envelope(t, layer.dur, layer.attack, layer.release) * voice.sample(hz, t);
        }
    }
    // Two milliseconds of fade at each end, so that a sound never starts or stops with a click.
    size_t fade = RATE / 500;
    for (size_t i = 0; i < fade && i < mix.size(); i++) {
        double g = (double)i / fade;
        mix[i] *= g;
        mix[mix.size() - 1 - i] *= g;
    }
    write_wav(out, mix);
}

// ---- music ---------------------------------------------------------------------------------
//
//   tempo BEATS_PER_MINUTE
//   loop_gap SAMPLES      (optional) samples cut from the end of the loop, which must be silent
//                         there: an MP3 decoder puts as much silence before every turn
//   instrument NAME WAVE AMPLITUDE ATTACK DECAY SUSTAIN RELEASE
//   part INSTRUMENT
//   NOTES...
//
// A note is a pitch and a length in beats: C4:1, F#3:0.5, Bb4:2; a rest is r:1; a chord joins
// pitches with '+': A3+C4+E4:2. A bracketed group repeats: [ C4:1 E4:1 ]x4. Bars may be
// marked with '|', which changes nothing. Every part must last exactly as long as the first.

struct Instrument { Wave wave; double amp, attack, decay, sustain, release; };
struct Note { std::vector<double> hz; double start, beats; };

double pitch_hz(const std::string& name, const std::string& where) {
    static const int steps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G, from C
    if (name.empty()) fail(where, "empty pitch");
    char letter = (char)std::toupper((unsigned char)name[0]);
    if (letter < 'A' || letter > 'G') fail(where, "bad pitch '" + name + "'");
    int semis = steps[letter - 'A'];
    size_t i = 1;
    while (i < name.size() && (name[i] == '#' || name[i] == 'b')) semis += name[i++] == '#' ? 1 : -1;
    if (i >= name.size() || !std::isdigit((unsigned char)name[i])) fail(where, "pitch '" + name + "' wants an octave");
    int octave = std::atoi(name.c_str() + i);
    int midi = 12 * (octave + 1) + semis;
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Expands [ ... ]xN groups into a flat list of note tokens.
std::vector<std::string> expand(const std::vector<std::string>& tokens, size_t& i, const std::string& where, bool nested) {
    std::vector<std::string> out;
    while (i < tokens.size()) {
        const std::string& t = tokens[i++];
        if (t == "[") {
            std::vector<std::string> inner = expand(tokens, i, where, true);
            int times = 1;
            const std::string* next = i < tokens.size() ? &tokens[i] : nullptr;
            if (next && next->size() > 1 && (*next)[0] == 'x' &&
                next->find_first_not_of("0123456789", 1) == std::string::npos)
                times = std::atoi(tokens[i++].c_str() + 1);
            if (times < 1) fail(where, "a group repeats at least once");
            for (int k = 0; k < times; k++) out.insert(out.end(), inner.begin(), inner.end());
        } else if (t == "]") {
            if (!nested) fail(where, "']' without '['");
            return out;
        } else if (t != "|") {
            out.push_back(t);
        }
    }
    if (nested) fail(where, "'[' without ']'");
    return out;
}

void render_music(const std::string& in, const std::string& out) {
    double tempo = 0;
    long loop_gap = 0;
    std::map<std::string, Instrument> instruments;
    struct Part { std::string instrument; std::vector<std::string> tokens; };
    std::vector<Part> parts;
    int lineno = 0;
    for (const std::string& raw : read_lines(in)) {
        lineno++;
        std::string where = in + ":" + std::to_string(lineno);
        // "]x4" may be written glued; split it into "]" and "x4".
        std::string line;
        for (size_t k = 0; k < raw.size(); k++) {
            if (raw[k] == ']' && k + 1 < raw.size() && raw[k + 1] == 'x') line += " ] ";
            else if (raw[k] == '[' || raw[k] == ']') line += std::string(" ") + raw[k] + " ";
            else line += raw[k];
        }
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "tempo") {
            if (!(words >> tempo) || tempo <= 0) fail(where, "tempo wants beats per minute");
        } else if (word == "loop_gap") {
            if (!(words >> loop_gap) || loop_gap < 0) fail(where, "loop_gap wants a number of samples");
        } else if (word == "instrument") {
            std::string name, wave;
            Instrument inst;
            if (!(words >> name >> wave >> inst.amp >> inst.attack >> inst.decay >> inst.sustain >> inst.release) ||
                !parse_wave(wave, &inst.wave))
                fail(where, "instrument wants NAME WAVE AMPLITUDE ATTACK DECAY SUSTAIN RELEASE");
            instruments[name] = inst;
        } else if (word == "part") {
            Part part;
            if (!(words >> part.instrument) || !instruments.count(part.instrument)) fail(where, "part wants a known instrument");
            parts.push_back(part);
        } else {
            if (parts.empty()) fail(where, "notes before any part");
            do parts.back().tokens.push_back(word);
            while (words >> word);
        }
    }
    if (tempo <= 0 || parts.empty()) fail(in, "wants a tempo and at least one part");
    double beat = 60.0 / tempo;

    std::vector<std::vector<Note>> scores;
    double loop_beats = -1;
    for (const Part& part : parts) {
        size_t i = 0;
        std::vector<std::string> tokens = expand(part.tokens, i, in + " (" + part.instrument + ")", false);
        std::vector<Note> notes;
        double at = 0;
        for (const std::string& t : tokens) {
            size_t colon = t.find(':');
            if (colon == std::string::npos) fail(in, "note '" + t + "' wants ':LENGTH'");
            double beats = std::atof(t.c_str() + colon + 1);
            if (beats <= 0) fail(in, "note '" + t + "' has no length");
            std::string pitches = t.substr(0, colon);
            Note note{{}, at, beats};
            if (pitches != "r") {
                std::stringstream chord(pitches);
                std::string p;
                while (std::getline(chord, p, '+')) note.hz.push_back(p == "x" ? 0 : pitch_hz(p, in));
                notes.push_back(note);
            }
            at += beats;
        }
        if (loop_beats < 0) loop_beats = at;
        if (std::fabs(at - loop_beats) > 1e-9)
            fail(in, "part '" + part.instrument + "' lasts " + std::to_string(at) + " beats, the first " + std::to_string(loop_beats));
        scores.push_back(notes);
    }

    size_t total = (size_t)std::lround(loop_beats * beat * RATE);
    std::vector<double> mix(total, 0.0);
    for (size_t p = 0; p < parts.size(); p++) {
        const Instrument& inst = instruments[parts[p].instrument];
        for (const Note& note : scores[p]) {
            double held = note.beats * beat * 0.92;  // a little air between notes
            double dur = held + inst.release;
            size_t first = (size_t)std::lround(note.start * beat * RATE);
            size_t count = (size_t)std::lround(dur * RATE);
            for (double hz : note.hz) {
                Voice voice(inst.wave);
                for (size_t i = 0; i < count; i++) {
                    double t = (double)i / RATE;
                    double e;
                    if (t < inst.attack) e = t / inst.attack;
                    else if (t < inst.attack + inst.decay) e = 1 - (1 - inst.sustain) * (t - inst.attack) / inst.decay;
                    else e = inst.sustain;
                    if (t > held) {
                        double r = 1 - (t - held) / inst.release;
                        e *= r > 0 ? r * r : 0;
                    }
                    // Wrapping round the end is what makes the loop seamless.
                    mix[(first + i) % total] += inst.amp * e * voice.sample(hz, t);
                }
            }
        }
    }
    // The decoder's silence takes the place of the loop's last samples, so the beat goes on
    // unbroken from one turn to the next; those samples must be silent already.
    if (loop_gap > 0) {
        if ((size_t)loop_gap >= total) fail(in, "loop_gap is longer than the loop");
        for (size_t i = total - (size_t)loop_gap; i < total; i++)
            if (std::fabs(mix[i]) > 1e-3) fail(in, "the loop's last " + std::to_string(loop_gap) + " samples are not silent");
        mix.resize(total - (size_t)loop_gap);
    }
    write_wav(out, mix);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "sfx") != 0 && strcmp(argv[1], "music") != 0)) {
        fprintf(stderr, "usage: murvo-synth sfx|music SOURCE OUT.wav\n");
        return 2;
    }
    if (strcmp(argv[1], "sfx") == 0)
        render_sfx(argv[2], argv[3]);
    else
        render_music(argv[2], argv[3]);
    return 0;
}
