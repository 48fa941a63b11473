// The made media, checked as far as a machine can: sizes, transparency, that every sprite
// region holds something and the six blocks differ, that the pictures drawn whole and the
// sheet's regions draw the same frames once readied for blitting, and that every sound has
// the game's format, a sensible length, headroom for mixing, and starts and ends near silence.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "present/media.h"
#include "present/render.h"
#include "rules/game.h"

namespace {

const std::string media = MURVO_MEDIA_DIR;

struct Rgba {
    double r, g, b, a;
};

// The picture as 8-bit RGBA, whatever its file held.
SDL_Surface* load_rgba(const std::string& name) {
    SDL_Surface* loaded = IMG_Load((media + name).c_str());
    if (!loaded) return nullptr;
    SDL_Surface* rgba = SDL_CreateRGBSurface(SDL_SWSURFACE, loaded->w, loaded->h, 32, 0x000000ff, 0x0000ff00,
                                             0x00ff0000, 0xff000000);
    SDL_SetAlpha(loaded, 0, 255);  // copy alpha as it is rather than blend it
    SDL_BlitSurface(loaded, nullptr, rgba, nullptr);
    SDL_FreeSurface(loaded);
    return rgba;
}

Rgba pixel(SDL_Surface* s, int x, int y) {
    const Uint8* p = (const Uint8*)s->pixels + y * s->pitch + x * 4;
    return {(double)p[0], (double)p[1], (double)p[2], (double)p[3]};
}

TEST(Media, PicturesHaveTheirSizesAndTransparency) {
    struct Case {
        const char* name;
        int w, h;
        bool transparent;  // has pixels that let what lies below show through
    };
    for (Case k : {Case{"img/game.png", 256, 256, true}, Case{"img/icon.png", 32, 32, true},
                   Case{"img/background.png", 195, 515, false}, Case{"img/help.png", 195, 515, false}}) {
        SDL_Surface* file = IMG_Load((media + k.name).c_str());
        ASSERT_NE(file, nullptr) << k.name << ": " << IMG_GetError();
        EXPECT_EQ(file->w, k.w) << k.name;
        EXPECT_EQ(file->h, k.h) << k.name;
        if (k.transparent) {
            EXPECT_NE(file->format->Amask, 0u) << k.name << " has no alpha channel";
        }
        SDL_FreeSurface(file);
        SDL_Surface* s = load_rgba(k.name);
        int clear = 0;
        for (int y = 0; y < s->h; y++)
            for (int x = 0; x < s->w; x++) clear += pixel(s, x, y).a < 255;
        if (k.transparent) {
            EXPECT_GT(clear, 0) << k.name;
        } else {
            EXPECT_EQ(clear, 0) << k.name << " must cover the window";
        }
        SDL_FreeSurface(s);
    }
}

TEST(Media, EveryRegionHoldsSomethingAndTheBlocksDiffer) {
    SDL_Surface* sheet_rgba = load_rgba("img/game.png");
    ASSERT_NE(sheet_rgba, nullptr);
    Rgba mean[RECT_COUNT];
    for (int32_t i = 0; i < RECT_COUNT; i++) {
        const SpriteRect& r = sprite_rects[i];
        double n = 0, sr = 0, sg = 0, sb = 0;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) {
                Rgba p = pixel(sheet_rgba, x, y);
                if (p.a < 16) continue;
                n++;
                sr += p.r, sg += p.g, sb += p.b;
            }
        EXPECT_GT(n, 0.05 * r.w * r.h) << "region " << i << " is all but empty";
        mean[i] = {sr / std::max(n, 1.0), sg / std::max(n, 1.0), sb / std::max(n, 1.0), n};
    }
    for (int32_t a = RECT_BLOCK; a < RECT_BLOCK + 6; a++)
        for (int32_t b = a + 1; b < RECT_BLOCK + 6; b++) {
            double d = std::sqrt(std::pow(mean[a].r - mean[b].r, 2) + std::pow(mean[a].g - mean[b].g, 2) +
                                 std::pow(mean[a].b - mean[b].b, 2));
            EXPECT_GT(d, 40) << "blocks " << a - 1 << " and " << b - 1 << " look alike";
        }
    SDL_FreeSurface(sheet_rgba);
}

// The real pictures as the shell holds them, in the format of a 32-bit window.
SDL_Surface* load_display(const std::string& name) {
    SDL_Surface* loaded = IMG_Load((media + name).c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_DisplayFormatAlpha(loaded);
    SDL_FreeSurface(loaded);
    return converted;
}

// The window's pixels without the byte the display ignores.
std::vector<Uint32> window_rgb() {
    std::vector<Uint32> out;
    for (int y = 0; y < screen->h; y++)
        for (int x = 0; x < screen->w; x++)
            out.push_back(((Uint32*)((Uint8*)screen->pixels + y * screen->pitch))[x] & 0xffffff);
    return out;
}

size_t differing(const std::vector<Uint32>& a, const std::vector<Uint32>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The help picture's key list, between the heading "Keys" and the note under it: each line of
// text must hold a key at the left margin and what it does at the right one, apart by a gap
// wider than a space between words, so that no key runs into its description and no key or
// description stands on a line by itself.
TEST(Media, EachKeyOfTheHelpStandsApartFromWhatItDoesOnOneLine) {
    SDL_Surface* help = load_rgba("img/help.png");
    ASSERT_NE(help, nullptr);
    auto ink = [help](int x, int y) {
        Rgba p = pixel(help, x, y);
        return std::min({p.r, p.g, p.b}) > 60;  // the white text and its edges, not the dark panel
    };
    const int top = 222, bottom = 400, left = 10, right = 185;
    int lines = 0;
    for (int y = top; y < bottom;) {
        bool any = false;
        for (int x = left; x < right && !any; x++) any = ink(x, y);
        if (!any) {
            y++;
            continue;
        }
        // One line of text: the rows down to the next blank one; which columns hold ink.
        std::vector<bool> used(right, false);
        int y0 = y;
        for (; y < bottom; y++) {
            bool row = false;
            for (int x = left; x < right; x++)
                if (ink(x, y)) used[x] = row = true;
            if (!row) break;
        }
        int first = left, last = right - 1;
        while (!used[first]) first++;
        while (!used[last]) last--;
        int gap = 0, widest = 0;
        for (int x = first; x <= last; x++) {
            gap = used[x] ? 0 : gap + 1;
            widest = std::max(widest, gap);
        }
        lines++;
        EXPECT_LE(first, 16) << "the line at y " << y0 << " has no key at the left";
        EXPECT_GE(last, 178) << "the line at y " << y0 << " has no description at the right";
        EXPECT_GE(widest, 9) << "the key at y " << y0 << " runs into its description";
    }
    EXPECT_EQ(lines, 9);
    SDL_FreeSurface(help);
}

TEST(Media, PreparedPicturesDrawTheSameFrames) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(195, 515, 32, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    sheet = load_display("img/game.png");
    background_img = load_display("img/background.png");
    help_img = load_display("img/help.png");
    ASSERT_TRUE(sheet && background_img && help_img) << SDL_GetError();

    // A board in play with blocks bursting, shown in every state.
    Game game = {};
    srand(4);
    game_new(&game);
    Command tick = {CMD_TICK, 0, 0};
    for (int i = 0; i < 400; i++) game_command(&game, &tick);
    game.cells[2][15].burst = 3;
    // Every state with the cursor drawn twice and once, and a trembling frame whose sprites are
    // cut off at the window's edges; each pass replays the same random numbers.
    auto frames = [&] {
        std::vector<std::vector<Uint32>> out;
        srand(9);
        for (int32_t shake : {0, 40})
            for (int32_t state : {ST_TITLE, ST_RUNNING, ST_PAUSED, ST_OVER})
                for (int32_t phase : {0, 12}) {
                    game.state = state;
                    game.shake = shake;
                    blink_phase = phase;
                    popup = {160, 480, -6, -12, 10, true};
                    render_frame(&game);
                    out.push_back(window_rgb());
                }
        return out;
    };
    std::vector<std::vector<Uint32>> plain = frames();
    prepare_whole_picture(background_img);
    prepare_whole_picture(help_img);
    std::vector<std::vector<Uint32>> prepared = frames();
    EXPECT_TRUE(background_img->flags & help_img->flags & SDL_RLEACCEL) << "the pictures were not encoded";
    prepare_sheet_regions();
    std::vector<std::vector<Uint32>> cut = frames();
    // A region is encoded on its first draw.
    EXPECT_TRUE(sheet_regions[RECT_EMPTY]->flags & sheet_regions[RECT_CURSOR]->flags & SDL_RLEACCEL);
    free_sheet_regions();
    ASSERT_EQ(plain.size(), prepared.size());
    ASSERT_EQ(plain.size(), cut.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(differing(plain[i], prepared[i]), 0u) << "frame " << i;
        EXPECT_EQ(differing(plain[i], cut[i]), 0u) << "frame " << i << ", sheet cut into regions";
    }

    // A picture with every degree of transparency, over a drawn frame, blends the same too.
    SDL_Surface* rgba = SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, 195, 515, 32, 0x00ff0000, 0x0000ff00,
                                             0x000000ff, 0xff000000);
    for (int y = 0; y < 515; y++)
        for (int x = 0; x < 195; x++)
            ((Uint32*)((Uint8*)rgba->pixels + y * rgba->pitch))[x] =
                (Uint32)((x + y) & 255) << 24 | (Uint32)(x * 7 & 255) << 16 | (Uint32)(y * 3 & 255) << 8 | 0x5a;
    SDL_Surface* glass[2] = {SDL_DisplayFormatAlpha(rgba), SDL_DisplayFormatAlpha(rgba)};
    prepare_whole_picture(glass[1]);
    std::vector<Uint32> over[2];
    for (int k = 0; k < 2; k++) {
        game.state = ST_RUNNING;
        game.shake = 0;
        blink_phase = 0;
        popup = {};
        render_frame(&game);
        SDL_BlitSurface(glass[k], nullptr, screen, nullptr);
        over[k] = window_rgb();
    }
    EXPECT_EQ(differing(over[0], over[1]), 0u);
    for (SDL_Surface* s : {glass[0], glass[1], rgba, sheet, background_img, help_img}) SDL_FreeSurface(s);
    sheet = background_img = help_img = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

bool read_wav(const std::string& path, Wav* w) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> b;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) return false;
    auto u32 = [&](size_t at) { return (uint32_t)b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; };
    auto u16 = [&](size_t at) { return (int)(b[at] | b[at + 1] << 8); };
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = u32(at + 4);
        if (at + 8 + size > b.size()) return false;
        if (!memcmp(b.data() + at, "fmt ", 4) && size >= 16) {
            if (u16(at + 8) != 1) return false;  // plain PCM
            w->channels = u16(at + 10);
            w->rate = (int)u32(at + 12);
            w->bits = u16(at + 22);
        } else if (!memcmp(b.data() + at, "data", 4)) {
            for (size_t i = 0; i + 1 < size; i += 2) w->samples.push_back((int16_t)u16(at + 8 + i));
        }
        at += 8 + size + (size & 1);
    }
    return w->rate != 0;
}

TEST(Media, SoundsAreShortMonoSamplesThatStartAndEndInSilence) {
    for (const SoundEntry& entry : sounds) {
        std::string name = std::string(entry.path).substr(std::string(entry.path).rfind("wav/"));
        Wav w;
        ASSERT_TRUE(read_wav(media + name, &w)) << name;
        EXPECT_EQ(w.rate, 22050) << name;
        EXPECT_EQ(w.channels, 1) << name;
        EXPECT_EQ(w.bits, 16) << name;
        double seconds = (double)w.samples.size() / 22050;
        EXPECT_GT(seconds, 0.03) << name;
        EXPECT_LT(seconds, 3.0) << name;
        int peak = 0;
        for (int16_t s : w.samples) peak = std::max(peak, std::abs((int)s));
        EXPECT_GT(peak, 3000) << name << " is all but silent";
        // Room for a few sounds and the music at once before the mixer clips.
        EXPECT_LT(peak, 22000) << name << " is too loud to mix with others";
        // A click is a jump out of or into silence: the first and last samples stay near 0.
        for (size_t i = 0; i < 3 && i < w.samples.size(); i++) {
            EXPECT_LT(std::abs((int)w.samples[i]), 600) << name << " starts with a click";
            EXPECT_LT(std::abs((int)w.samples[w.samples.size() - 1 - i]), 600) << name << " ends with a click";
        }
    }
}

TEST(Media, TheMusicRunsAMinuteOrMore) {
    Wav w;
    ASSERT_TRUE(read_wav(media + "track-01.wav", &w));
    EXPECT_GE((double)w.samples.size() / w.rate / w.channels, 60.0);
    // At 64 kbit/s the encoded track is as long as its bytes say.
    FILE* f = fopen((media + "mp3/track-01.mp3").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    double seconds = ftell(f) * 8.0 / 64000;
    fclose(f);
    EXPECT_GE(seconds, 60.0);
}

// The music as the game plays it: through SDL_mixer, looping, written by SDL's disk audio
// driver as fast as it can. Every turn of the loop must take exactly as long as the tune, so
// that the decoder's silence at each turn replaces the rest cut from the tune's end instead of
// adding to it.
TEST(Media, TheMusicLoopsOnTheBeat) {
    Wav tune;
    ASSERT_TRUE(read_wav(media + "track-01.wav", &tune));
    long gap = 0;
    std::ifstream notes(MURVO_MUSIC_SOURCE);
    for (std::string word; notes >> word;)
        if (word == "loop_gap") notes >> gap;
    const long turn = (long)tune.samples.size() + gap;  // the tune's own length

    // A file of its own, so that test runs side by side do not write into each other's.
    std::string raw = testing::TempDir() + "murvo-music-XXXXXX";
    int fd = mkstemp(&raw[0]);
    ASSERT_GE(fd, 0) << "no temporary file in " << testing::TempDir();
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_EQ(Mix_OpenAudio(22050, AUDIO_S16LSB, 1, 1024), 0) << Mix_GetError();
    Mix_Music* music = Mix_LoadMUS((media + "mp3/track-01.mp3").c_str());
    ASSERT_NE(music, nullptr) << Mix_GetError();
    Mix_PlayMusic(music, -1);
    // Played until three turns and a bit are written, however busy the machine: a second at
    // most on an idle one, half a minute allowed.
    for (int waited = 0; waited < 30000; waited += 50) {
        struct stat st;
        if (stat(raw.c_str(), &st) == 0 && st.st_size > (off_t)(2 * (3 * turn + 22050))) break;
        SDL_Delay(50);
    }
    Mix_CloseAudio();
    Mix_FreeMusic(music);
    SDL_Quit();

    FILE* f = fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> played;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0) played.insert(played.end(), buf, buf + n);
    fclose(f);
    remove(raw.c_str());
    ASSERT_GT((long)played.size(), 3 * turn) << "fewer than three turns were played";

    // Each turn begins where the first long silence ends; the longest silence is the gap heard.
    std::vector<long> starts;
    long quiet = 0, longest = 0;
    bool heard = false;
    for (size_t i = 0; i < played.size(); i++) {
        if (std::abs((int)played[i]) < 64) {
            quiet++;
            continue;
        }
        if (quiet >= 1000) starts.push_back((long)i);
        // The silence before the first sound is the device opening and the track loading, as
        // long as a busy machine makes it.
        if (heard) longest = std::max(longest, quiet);
        heard = true;
        quiet = 0;
    }
    ASSERT_GE(starts.size(), 3u);
    int on_the_beat = 0;
    for (size_t k = 1; k < starts.size(); k++) on_the_beat += starts[k] - starts[k - 1] == turn;
    // The mixer now and then pads the end of a turn to its next 1024-sample buffer.
    EXPECT_GE(on_the_beat, (int)starts.size() - 2) << "turns of the loop drift off the beat";
    EXPECT_LT(longest, 22050 / 5) << "a silence of " << longest << " samples at the turn";
}

}  // namespace
