// The renderer and the event sink, drawn into an offscreen surface with a fixture sheet whose
// regions are solid colours of their own, so that one pixel tells which region was drawn where.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "present/media.h"
#include "present/render.h"
#include "present/sink.h"
#include "present/strip.h"

namespace {

// The fixture colour of region i; the cursor is a translucent white so that its double draw
// shows.
Uint32 region_rgb(int32_t i) {
    if (i == RECT_CURSOR) return 0xffffff;
    return (Uint32)(100 + 5 * i) << 16 | (Uint32)(8 * i) << 8 | 200u;
}
constexpr Uint32 BACKGROUND_RGB = 0x0a0a0a;
constexpr Uint32 HELP_RGB = 0x14c814;

SDL_Surface* rgba_surface(int w, int h) {
    return SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, w, h, 32, 0x00ff0000, 0x0000ff00, 0x000000ff,
                                0xff000000);
}

void fill(SDL_Surface* s, const SDL_Rect& r, Uint32 rgb, Uint8 alpha = 255) {
    SDL_Rect copy = r;
    SDL_FillRect(s, &copy, SDL_MapRGBA(s->format, rgb >> 16, rgb >> 8 & 255, rgb & 255, alpha));
}

// How many numbers `step` takes from the random generator.
template <class F>
int draws_of(F step) {
    srand(99);
    step();
    int next = rand();
    srand(99);
    for (int n = 0; n < 2000; n++)
        if (rand() == next) return n;
    return -1;
}

class Present : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 195, 515, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0);
        sheet = rgba_surface(256, 256);
        fill(sheet, SDL_Rect{0, 0, 256, 256}, 0, 0);
        for (int32_t i = 1; i < RECT_COUNT; i++) fill(sheet, sprite_rects[i], region_rgb(i));
        fill(sheet, sprite_rects[RECT_CURSOR], 0xffffff, 128);
        background_img = rgba_surface(195, 515);
        fill(background_img, SDL_Rect{0, 0, 195, 515}, BACKGROUND_RGB);
        help_img = rgba_surface(195, 515);
        fill(help_img, SDL_Rect{0, 0, 195, 515}, HELP_RGB);
        audio_ok = false;
    }

    void SetUp() override {
        game = {};
        game.state = ST_RUNNING;
        game.palette_size = 6;
        game.cursor_col = 4;
        game.cursor_row = 15;
        popup = {};
        blink_phase = 0;
    }

    // The colour at a window pixel, as 0xRRGGBB.
    static Uint32 at(int x, int y) {
        Uint32 p = ((Uint32*)screen->pixels)[y * screen->pitch / 4 + x];
        Uint8 r, g, b;
        SDL_GetRGB(p, screen->format, &r, &g, &b);
        return (Uint32)r << 16 | (Uint32)g << 8 | b;
    }
    // The colour in the middle of the cell at column c, row r.
    static Uint32 cell_at(int c, int r) { return at(c * 32 + 16, r * 32 + 16); }

    Game game;
};

TEST_F(Present, TheBoardShowsEachBlockAndItsBurstFrameOverIt) {
    game.cells[0][5] = {3, 0, 0, 0, 0};
    game.cells[1][5] = {2, 0, 0, 3, 0};
    game.cells[2][5] = {0, 0, 0, 4, 0};  // no colour: empty, whatever its burst
    game.cells[3][5] = {7, 0, 0, 0, 0};  // outside the palette: empty
    render_frame(&game);
    EXPECT_EQ(cell_at(0, 5), region_rgb(RECT_BLOCK + 2));
    EXPECT_EQ(cell_at(1, 5), region_rgb(RECT_BURST + 2));
    EXPECT_EQ(cell_at(2, 5), region_rgb(RECT_EMPTY));
    EXPECT_EQ(cell_at(3, 5), region_rgb(RECT_EMPTY));
    EXPECT_EQ(cell_at(5, 9), region_rgb(RECT_EMPTY));
    EXPECT_EQ(at(193, 300), BACKGROUND_RGB);  // right of the board only the background shows
}

TEST_F(Present, ThePausedBoardIsDrawnEmptyUnderTheBanner) {
    for (int c = 0; c < BOARD_COLS; c++)
        for (int r = 4; r < BOARD_ROWS; r++) game.cells[c][r] = {1 + (c + r) % 6, 0, 0, r % 6, 0};
    game.state = ST_PAUSED;
    popup = {64, 320, 0, -12, 10, true};
    game.shown_score = 7;
    render_frame(&game);
    for (int c = 0; c < BOARD_COLS; c++) EXPECT_EQ(cell_at(c, 9), region_rgb(RECT_EMPTY)) << "column " << c;
    EXPECT_EQ(at(40, 140), region_rgb(RECT_PAUSED));
    EXPECT_EQ(at(150, 150), region_rgb(RECT_PAUSED));
    EXPECT_EQ(cell_at(5, 0), region_rgb(RECT_DIGIT + 7));
    EXPECT_EQ(cell_at(2, 10), region_rgb(RECT_POP10));
    EXPECT_NE(cell_at(4, 15), region_rgb(RECT_EMPTY));  // the cursor is still drawn
}

TEST_F(Present, TheScoreIsRightAlignedInSixPlaces) {
    struct Case {
        int32_t score;
        const char* digits;  // what stands in the six places, ' ' for none
    };
    for (Case k : {Case{0, "     0"}, Case{125, "   125"}, Case{999999, "999999"}, Case{1234567, "123456"}}) {
        game.shown_score = k.score;
        render_frame(&game);
        for (int i = 0; i < 6; i++) {
            Uint32 want = k.digits[i] == ' ' ? region_rgb(RECT_EMPTY) : region_rgb(RECT_DIGIT + k.digits[i] - '0');
            EXPECT_EQ(cell_at(i, 0), want) << "score " << k.score << " place " << i;
        }
    }
}

TEST_F(Present, EachStateHasItsOverlay) {
    game.state = ST_TITLE;
    render_frame(&game);
    EXPECT_EQ(at(10, 200), HELP_RGB);  // the help picture lies over the prompt
    EXPECT_EQ(cell_at(4, 15), HELP_RGB);

    game.state = ST_OVER;
    render_frame(&game);
    EXPECT_EQ(at(10, 130), region_rgb(RECT_GAME_OVER));
    EXPECT_EQ(at(180, 190), region_rgb(RECT_GAME_OVER));
    EXPECT_EQ(at(10, 200), region_rgb(RECT_PROMPT));
    EXPECT_EQ(at(180, 223), region_rgb(RECT_PROMPT));

    game.state = ST_RUNNING;
    render_frame(&game);
    EXPECT_EQ(at(10, 130), region_rgb(RECT_EMPTY));
    EXPECT_EQ(at(10, 200), region_rgb(RECT_EMPTY));
}

TEST_F(Present, TheCursorShowsStrongerOnTenFramesOfSixteen) {
    game.cells[4][15] = {1, 0, 0, 0, 0};
    std::vector<Uint32> seen;
    for (int frame = 0; frame < 16; frame++) {
        render_frame(&game);
        seen.push_back(cell_at(4, 15));
    }
    // The first frame uses phase 1; phases 10..15 are frames 9..14.
    Uint32 twice = seen[0], once = seen[9];
    EXPECT_NE(twice, once);
    EXPECT_GT(twice >> 16, once >> 16);  // more of the cursor's white blended in
    for (int frame = 0; frame < 16; frame++)
        EXPECT_EQ(seen[frame], frame >= 9 && frame <= 14 ? once : twice) << "frame " << frame;
    EXPECT_EQ(blink_phase, 0);
}

TEST_F(Present, TheLabelIsDrawnThenMovesUntilItLeavesTheTopOrLeft) {
    popup = {160, 480, -6, -12, 5, true};
    int draws = 0;
    for (int frame = 0; frame < 40 && popup.active; frame++) {
        int32_t x = popup.x, y = popup.y;
        render_frame(&game);
        if (at(x + 1, y + 31) == region_rgb(RECT_POP5)) draws++;
    }
    EXPECT_EQ(draws, 27);
    EXPECT_FALSE(popup.active);
    EXPECT_EQ(popup.x, -2);

    // Each clear worth a label has its own picture.
    for (int32_t points : {5, 10, 15}) {
        popup = {64, 320, 0, -12, points, true};
        render_frame(&game);
        int32_t want = points == 5 ? RECT_POP5 : points == 10 ? RECT_POP10 : RECT_POP15;
        EXPECT_EQ(cell_at(2, 10), region_rgb(want)) << points << " points";
    }

    // Points that have no label: nothing drawn, yet it flies and ends the same way.
    popup = {96, 64, 0, -20, 20, true};
    render_frame(&game);
    EXPECT_EQ(cell_at(3, 2), region_rgb(RECT_EMPTY));
    EXPECT_EQ(popup.y, 44);
    render_frame(&game);
    render_frame(&game);
    render_frame(&game);
    EXPECT_FALSE(popup.active);
}

TEST_F(Present, TheJitterStaysInItsRangeAndAlwaysTakesTwoDraws) {
    struct Case {
        int32_t shake, low, high;
    };
    for (Case k : {Case{0, 0, 0}, Case{1, 0, 0}, Case{3, 0, 0}, Case{4, -1, 0}, Case{39, -9, 9}, Case{40, -10, 9}}) {
        int lowest = 99, highest = -99;
        srand(7);
        for (int trial = 0; trial < 3000; trial++) {
            SDL_FillRect(screen, nullptr, 0);
            draw_region(RECT_BLOCK, 80, 80, k.shake);
            int found = 0;
            for (int d = -12; d <= 12; d++)
                if (at(80 + d, 96) == region_rgb(RECT_BLOCK) && at(80 + d - 1, 96) == 0) found = d, d = 99;
            lowest = std::min(lowest, found);
            highest = std::max(highest, found);
        }
        EXPECT_EQ(lowest, k.low) << "shake " << k.shake;
        EXPECT_EQ(highest, k.high) << "shake " << k.shake;
        EXPECT_EQ(draws_of([&] { draw_region(RECT_BLOCK, 80, 80, k.shake); }), k.shake ? 2 : 0);
    }
}

TEST_F(Present, AFrameTakesTwoDrawsForEverySheetSpriteDuringAnEarthquake) {
    game.cells[0][15] = {1, 0, 0, 2, 0};  // a block and its burst frame: two sprites
    game.shown_score = 125;               // three digits
    popup = {0, 100, 0, -12, 5, true};
    // 96 cells, 1 burst, the cursor twice (phase 1), 3 digits, the label.
    EXPECT_EQ(draws_of([&] { game.shake = 0; render_frame(&game); }), 0);
    blink_phase = 0;
    popup.active = true;
    EXPECT_EQ(draws_of([&] { game.shake = 2; render_frame(&game); }), 2 * (96 + 1 + 2 + 3 + 1));
    // Game over while trembling: the banner and the prompt as well, the cursor once (phase 12).
    game.state = ST_OVER;
    blink_phase = 11;
    popup.active = false;
    EXPECT_EQ(draws_of([&] { game.shake = 39; render_frame(&game); }), 2 * (96 + 1 + 1 + 3 + 2));
}

TEST_F(Present, TheSinkLaunchesTheLabelTowardTheMiddle) {
    const int32_t dx[BOARD_COLS] = {9, 6, 3, 0, -3, -6};
    for (int32_t col = 0; col < BOARD_COLS; col++) {
        GameEvent clear = {EV_CLEAR, 15, 5, col, 9};
        srand(3);
        int r = rand();
        srand(3);
        on_game_event(&game, &clear);
        EXPECT_TRUE(popup.active);
        EXPECT_EQ(popup.x, 32 * col);
        EXPECT_EQ(popup.y, 288);
        EXPECT_EQ(popup.dx, dx[col]) << "column " << col;
        EXPECT_EQ(popup.dy, -(r % 16) - 12);
        EXPECT_EQ(popup.points, 15);
    }
}

TEST_F(Present, TheSinkDrawsOnlyForClearsAndIgnoresUnknownKinds) {
    for (int32_t kind = -1; kind <= 8; kind++) {
        GameEvent e = {kind, 25, 7, 2, 3};
        popup = {};
        EXPECT_EQ(draws_of([&] { on_game_event(&game, &e); }), kind == EV_CLEAR ? 1 : 0) << "kind " << kind;
        EXPECT_EQ(popup.active, kind == EV_CLEAR) << "kind " << kind;
    }
    // A clear of 7 launches a label of 25 points, which is never drawn but flies.
    EXPECT_EQ(draws_of([&] {
                  GameEvent e = {EV_CLEAR, 25, 7, 2, 3};
                  on_game_event(&game, &e);
              }),
              1);
    EXPECT_EQ(popup.points, 25);
}

}  // namespace

namespace {

// The sounds, heard through SDL's dummy audio driver: each table row gets a silent sample of
// its own, and the mixer tells which sample a channel took.
class Sounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(Mix_OpenAudio(22050, AUDIO_S16SYS, 1, 1024), 0) << Mix_GetError();
        Mix_AllocateChannels(16);
        static std::vector<Uint8> silence(22050 * 2 * 4);  // four seconds: still playing when asked
        for (SoundEntry& s : sounds) s.chunk = Mix_QuickLoad_RAW(silence.data(), (Uint32)silence.size());
    }
    static void TearDownTestSuite() {
        Mix_HaltChannel(-1);
        for (SoundEntry& s : sounds) {
            Mix_FreeChunk(s.chunk);
            s.chunk = nullptr;
        }
        Mix_CloseAudio();
        audio_ok = false;
    }
    void SetUp() override {
        Mix_HaltChannel(-1);
        audio_ok = true;
        game = {};
    }
    // The table row of the sample now playing on a channel, or -1.
    static int32_t playing_on(int channel) {
        if (!Mix_Playing(channel)) return -1;
        for (int32_t i = 0; i < SND_COUNT; i++)
            if (Mix_GetChunk(channel) == sounds[i].chunk) return i;
        return -2;
    }
    Game game;
};

TEST_F(Sounds, EachEventKindAndClearSizeHasItsSound) {
    struct Case {
        int32_t kind, count, sound;
    };
    for (Case k : {Case{EV_START, 0, SND_START}, Case{EV_CLEAR, 3, SND_EXPLODE}, Case{EV_CLEAR, 4, SND_BONUS},
                   Case{EV_CLEAR, 5, SND_BONUS2}, Case{EV_CLEAR, 6, SND_BONUS2}, Case{EV_CLEAR, 7, -1},
                   Case{EV_CLEAR, 2, -1}, Case{EV_SCORE_STEP, 0, SND_SCORE}, Case{EV_NEW_BLOCK, 0, SND_NEW_BLOCK},
                   Case{EV_FALL, 0, SND_FALL}, Case{EV_GAME_OVER, 0, SND_GAME_OVER}, Case{EV_HURRY, 0, SND_HURRY},
                   Case{EV_QUAKE, 0, SND_EARTHQUAKE}, Case{8, 3, -1}, Case{-1, 3, -1}}) {
        Mix_HaltChannel(-1);
        GameEvent e = {k.kind, 5, k.count, 1, 1};
        on_game_event(&game, &e);
        EXPECT_EQ(playing_on(0), k.sound) << "kind " << k.kind << " count " << k.count;
        EXPECT_EQ(playing_on(1), -1);
    }
    // Several at once take the next free channels.
    GameEvent block = {EV_NEW_BLOCK, 0, 0, 0, 0};
    on_game_event(&game, &block);
    on_game_event(&game, &block);
    EXPECT_EQ(playing_on(1), SND_NEW_BLOCK);

    // Audio off: silence.
    Mix_HaltChannel(-1);
    audio_ok = false;
    on_game_event(&game, &block);
    EXPECT_EQ(playing_on(0), -1);
}

TEST(Strip, ItSaysThePointsWhoLeadsTheTimeAndTheResult) {
    struct Case {
        StripState state;
        const char* points;
        const char* lead;
    };
    const Case table[] = {
        {{0, 0, 0, false, false}, "Left 0  Right 0", "n starts the race"},
        {{0, 0, 24, false, true}, "Left 0  Right 0", "Even  0:00"},
        {{245, 200, 25 * 61, false, true}, "Left 245  Right 200", "Left leads  1:01"},
        {{5, 10, 25 * 600, false, true}, "Left 5  Right 10", "Right leads  10:00"},
        {{245, 200, 25 * 90, true, true}, "Left 245  Right 200", "Left wins by 45 points  1:30"},
        {{10, 11, 25, true, true}, "Left 10  Right 11", "Right wins by 1 point  0:01"},
        {{30, 30, 25, true, true}, "Left 30  Right 30", "A draw  0:01"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(strip_points_line(&c.state), c.points);
        EXPECT_EQ(strip_lead_line(&c.state), c.lead);
    }
}

TEST(Strip, ALiveRaceSaysTheNamesTheWaitTheWatchersAndTheResult) {
    struct Case {
        OnlineStripState state;
        const char* points;
        const char* lead;
    };
    const Case table[] = {
        {{{"ann", ""}, {0, 0}, 0, 0, "waiting for someone to join"}, "ann 0  ? 0", "waiting for someone to join"},
        {{{"ann", "bob"}, {0, 0}, 24, 0, ""}, "ann 0  bob 0", "Even  0:00"},
        {{{"ann", "bob"}, {245, 200}, 25 * 61, 3, ""}, "ann 245  bob 200", "ann leads  1:01  3 watching"},
        {{{"ann", "bartholomew_the_great"}, {5, 10}, 25, 1, ""}, "ann 5  bartholomew_ 10", "bartholomew_ leads  0:01  1 watching"},
        {{{"ann", "bob"}, {245, 200}, 25 * 90, 2, "ann won by 45 points."}, "ann 245  bob 200", "ann won by 45 points.  2 watching"},
    };
    for (const Case& c : table) {
        EXPECT_EQ(strip_online_points_line(&c.state), c.points);
        EXPECT_EQ(strip_online_lead_line(&c.state), c.lead);
    }
}

TEST(Strip, WordsAndLinksAreBrokenToFit) {
    struct Case {
        const char* text;
        size_t width;
        std::vector<std::string> lines;
    };
    const Case table[] = {
        {"ann won by 45 points.", 16, {"ann won by 45", "points."}},
        {"A draw.", 16, {"A draw."}},
        {"https://murvo.example.org/#race=BCDFGH", 30, {"https://murvo.example.org/", "#race=BCDFGH"}},
        {"https://a-very-long-host-name.example.org/murvo/#race=BCDFGH", 30,
         {"https://a-very-long-host-name.", "example.org/murvo/#race=BCDFGH"}},
        {"https://a-very-long-host-name.example.org/page/murvo/#race=BCDFGH", 30,
         {"https://a-very-long-host-name.", "example.org/page/murvo/", "#race=BCDFGH"}},
        {"", 16, {}},
    };
    for (const Case& c : table) EXPECT_EQ(strip_wrap(c.text, c.width), c.lines) << c.text;
}

// A live race's band covers the board's own prompt of a game over, however many lines it says,
// and leaves the rest of the board as it was.
TEST(Strip, ALiveRacesBandCoversTheBoardsPrompt) {
    const std::string lines[3] = {"bob dropped", "back within 20 s", "a line too long for the larger size"};
    for (int32_t count = 1; count <= 3; count++) {
        SDL_Surface* board = SDL_CreateRGBSurface(SDL_SWSURFACE, 195, 515, 32, 0xff0000, 0xff00, 0xff, 0);
        SDL_FillRect(board, nullptr, 0x123456);
        draw_board_band(board, lines, count);
        auto at = [&](int x, int y) { return ((Uint32*)board->pixels)[y * board->pitch / 4 + x] & 0xffffff; };
        for (int32_t y = 192 - 2; y < 192 + 32 + 2; y++) EXPECT_NE(at(0, y), 0x123456u) << count << " lines, y " << y;
        EXPECT_EQ(at(100, RACE_PROMPT_Y - 1), 0x123456u);
        EXPECT_EQ(at(100, 300), 0x123456u);
        SDL_FreeSurface(board);
    }
}

// Drawn, the strip's lines read down from its top, each font pixel a 2 x 2 block, and the
// boards' halves beside it are left alone.
TEST(Strip, ItsTextIsDrawnDownwardInItsOwnColumnsOnly) {
    SDL_Surface* frame = SDL_CreateRGBSurface(SDL_SWSURFACE, RACE_W, 515, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(frame, nullptr, 0x123456);
    StripState state = {5, 10, 25, true, true};
    draw_strip(frame, 195, &state);
    auto at = [&](int x, int y) { return ((Uint32*)frame->pixels)[y * frame->pitch / 4 + x] & 0xffffff; };
    Uint32 paper = at(195, 0);
    EXPECT_NE(paper, 0x123456u);
    EXPECT_EQ(at(194, 100), 0x123456u);
    EXPECT_EQ(at(225, 100), 0x123456u);
    // The "R" of "Right wins by 5 points": its top row is the column at the line's right edge.
    const std::string lead = strip_lead_line(&state);
    ASSERT_EQ(lead.substr(0, 6), "Right ");
    int32_t x0 = 195 + STRIP_LINE_X[1];
    for (int32_t gx = 0; gx < GLYPH_W; gx++)
        for (int32_t gy = 0; gy < GLYPH_H; gy++) {
            Uint32 seen = at(x0 + (GLYPH_H - 1 - gy) * TEXT_SIZE, STRIP_LINE_Y + gx * TEXT_SIZE);
            EXPECT_EQ(seen != paper, glyph_pixel('R', gx, gy)) << gx << "," << gy;
        }
    SDL_FreeSurface(frame);
}

// Under a race's game over the board's own prompt ("Press S to play": s is the left player's
// down) is covered by the race's own, read across in the band, the rest of the board left alone.
TEST(Strip, ARacesGameOverSaysHowToRaceAgain) {
    EXPECT_EQ(race_prompt(false, "Escape quits"), "n: race again");
    EXPECT_EQ(race_prompt(true, "Escape quits"), "Escape quits") << "watched, n does nothing";
    SDL_Surface* board = SDL_CreateRGBSurface(SDL_SWSURFACE, 195, 515, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(board, nullptr, 0x123456);
    draw_race_prompt(board, race_prompt(false, "Escape quits"));
    auto at = [&](int x, int y) { return ((Uint32*)board->pixels)[y * board->pitch / 4 + x] & 0xffffff; };
    // The prompt's sprite, 192 x 32 at (0, 192), lies under the band whole, with room for a quake's shake.
    EXPECT_LE(RACE_PROMPT_Y, 192 - 2);
    EXPECT_GE(RACE_PROMPT_Y + RACE_PROMPT_H, 192 + 32 + 2);
    Uint32 band = at(0, RACE_PROMPT_Y);
    EXPECT_NE(band, 0x123456u);
    EXPECT_EQ(at(194, RACE_PROMPT_Y + RACE_PROMPT_H - 1), band);
    EXPECT_EQ(at(100, RACE_PROMPT_Y - 1), 0x123456u);
    EXPECT_EQ(at(100, RACE_PROMPT_Y + RACE_PROMPT_H), 0x123456u);
    // Drawn on the race's whole frame, as the page does, it stays within the board's half.
    SDL_Surface* frame = SDL_CreateRGBSurface(SDL_SWSURFACE, RACE_W, 515, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(frame, nullptr, 0x123456);
    draw_race_prompt(frame, race_prompt(false, "Escape quits"));
    EXPECT_EQ(((Uint32*)frame->pixels)[(RACE_PROMPT_Y + 1) * frame->pitch / 4 + 195] & 0xffffff, 0x123456u);
    SDL_FreeSurface(frame);
    // Its text, found back from the pixels character by character.
    const std::string text = race_prompt(false, "Escape quits");
    int32_t x0 = -1, y0 = -1;
    for (int32_t x = 0; x < 195 && x0 < 0; x++)
        for (int32_t y = RACE_PROMPT_Y; y < RACE_PROMPT_Y + RACE_PROMPT_H && x0 < 0; y++)
            if (at(x, y) != band) x0 = x, y0 = y;
    ASSERT_GE(x0, 0) << "nothing written";
    // The leftmost column of "n" begins at its row 2.
    y0 -= 2 * TEXT_SIZE;
    std::string read;
    for (size_t i = 0; i < text.size(); i++) {
        char found = ' ';
        for (char c : std::string("abcdefghijklmnopqrstuvwxyzEn: ")) {
            bool same = true;
            for (int32_t gy = 0; gy < GLYPH_H && same; gy++)
                for (int32_t gx = 0; gx < GLYPH_W && same; gx++)
                    same = (at(x0 + ((int32_t)i * (GLYPH_W + 1) + gx) * TEXT_SIZE, y0 + gy * TEXT_SIZE) != band) ==
                           glyph_pixel(c, gx, gy);
            if (same) {
                found = c;
                break;
            }
        }
        read += found;
    }
    EXPECT_EQ(read, text);
    SDL_FreeSurface(board);
}

// A race's board plays on its own range of channels, the next free one of it, and not at all
// when all of them are busy; the solo game's -1 is any channel.
TEST_F(Sounds, ABoardOfARacePlaysOnlyOnItsOwnChannels) {
    sound_first_channel = 8;
    sound_last_channel = 9;
    GameEvent block = {EV_NEW_BLOCK, 0, 0, 0, 0};
    std::string seen;
    for (int32_t i = 0; i < 3; i++) {
        on_game_event(&game, &block);
        seen.clear();
        for (int c = 0; c < 16; c++) seen += playing_on(c) == SND_NEW_BLOCK ? '#' : '.';
    }
    EXPECT_EQ(seen, "........##......") << "the third found both busy and was not heard";
    sound_first_channel = sound_last_channel = -1;
    on_game_event(&game, &block);
    EXPECT_EQ(playing_on(0), SND_NEW_BLOCK);
}

TEST_F(Sounds, APausedFrameKeepsThePauseSoundGoingOnItsChannel) {
    SDL_Surface* keep = screen;
    screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 195, 515, 32, 0xff0000, 0xff00, 0xff, 0);
    game.state = ST_PAUSED;
    render_frame(&game);
    EXPECT_EQ(playing_on(PAUSE_CHANNEL), SND_PAUSE);
    // A channel already busy with another sound is left alone.
    Mix_HaltChannel(PAUSE_CHANNEL);
    Mix_PlayChannelTimed(PAUSE_CHANNEL, sounds[SND_HURRY].chunk, 0, -1);
    render_frame(&game);
    EXPECT_EQ(playing_on(PAUSE_CHANNEL), SND_HURRY);
    // Running, or with audio off, it is not started.
    Mix_HaltChannel(-1);
    game.state = ST_RUNNING;
    render_frame(&game);
    game.state = ST_PAUSED;
    audio_ok = false;
    render_frame(&game);
    EXPECT_EQ(playing_on(PAUSE_CHANNEL), -1);
    SDL_FreeSurface(screen);
    screen = keep;
}

}  // namespace
