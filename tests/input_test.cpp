// The shell's reading of SDL events: the key table, the mouse arithmetic, the volume keys and the
// first pad, whose events come through SDL's own queue.
#include <gtest/gtest.h>

#include <string>

#include "app/input.h"

namespace {

// Builds a key event by hand, zeroed first so that fields the tests don't set are the same on each
// run. The defaults describe a plain press. SDL_Event is a union, so `e.type` and `e.key.type`
// name the same leading byte.
SDL_Event key(SDLKey sym, Uint8 state = SDL_PRESSED, SDLMod mod = KMOD_NONE, Uint8 type = SDL_KEYDOWN) {
    SDL_Event e = {};
    e.type = type;
    e.key.type = type;
    e.key.state = state;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// `command` is -1 in a row whose action carries no command; it can't be 0, since that is a real
// command kind, CMD_NEW_GAME.
struct KeyCase {
    SDLKey sym;
    int32_t action, command;
};

TEST(Input, EveryKeyOfTheTableWithAndWithoutModifiers) {
    const KeyCase table[] = {
        {SDLK_ESCAPE, ACT_QUIT, -1},       {SDLK_SPACE, ACT_COMMAND, CMD_SWAP},
        {SDLK_MINUS, ACT_VOLUME_DOWN, -1}, {SDLK_EQUALS, ACT_VOLUME_UP, -1},
        {SDLK_e, ACT_COMMAND, CMD_QUAKE},  {SDLK_h, ACT_COMMAND, CMD_LEFT},
        {SDLK_j, ACT_COMMAND, CMD_DOWN},   {SDLK_k, ACT_COMMAND, CMD_UP},
        {SDLK_l, ACT_COMMAND, CMD_RIGHT},  {SDLK_m, ACT_MUTE, -1},
        {SDLK_p, ACT_COMMAND, CMD_PAUSE},  {SDLK_s, ACT_COMMAND, CMD_NEW_GAME},
        {SDLK_UP, ACT_COMMAND, CMD_UP},    {SDLK_DOWN, ACT_COMMAND, CMD_DOWN},
        {SDLK_RIGHT, ACT_COMMAND, CMD_RIGHT}, {SDLK_LEFT, ACT_COMMAND, CMD_LEFT},
        {SDLK_a, ACT_NONE, -1},            {SDLK_RETURN, ACT_NONE, -1},
        {SDLK_LSHIFT, ACT_NONE, -1},       {SDLK_F1, ACT_NONE, -1},
        {SDLK_F11, ACT_FULLSCREEN, -1},
    };
    for (const KeyCase& k : table)
        for (SDLMod mod : {KMOD_NONE, KMOD_LSHIFT, SDLMod(KMOD_CTRL), KMOD_CAPS}) {
            // Modifiers must not change a key's meaning, so each row is sent four times: plain,
            // with left shift, with control and with caps lock.
            SDL_Event e = key(k.sym, SDL_PRESSED, mod);
            Action a = input_action(&e);
            EXPECT_EQ(a.kind, k.action) << "key " << k.sym << " mod " << mod;
            // For a row with -1 the action alone is judged, and whatever `command` holds then is
            // left open.
            if (k.command >= 0) {
                EXPECT_EQ(a.command.kind, k.command) << "key " << k.sym;
            }
        }
}

TEST(Input, KeyUpsAndReleasedKeyDownsAreIgnored) {
    SDL_Event up = key(SDLK_s, SDL_RELEASED, KMOD_NONE, SDL_KEYUP);
    // A key-down event whose state says released: type and state must both say pressed before
    // SDLK_s may start a new game.
    SDL_Event odd = key(SDLK_s, SDL_RELEASED);
    EXPECT_EQ(input_action(&up).kind, ACT_NONE);
    EXPECT_EQ(input_action(&odd).kind, ACT_NONE);
}

TEST(Input, ThePointerGivesAColumnAndARowForTheGameToClamp) {
    struct Case {
        Uint16 x, y;
        int32_t col, row;
    };
    // The cases fit col = (x - 16) / 32 and row = y / 32 in whole numbers: x 47 gives 31 / 32 = 0,
    // x 48 gives 32 / 32 = 1, and y 511 gives 15. At x 15 the sum is -1 / 32, which must come out
    // as 0, as C++ division does, and not as -1.
    for (Case k : {Case{0, 0, 0, 0}, Case{15, 31, 0, 0}, Case{16, 32, 0, 1}, Case{47, 63, 0, 1}, Case{48, 64, 1, 2},
                   Case{175, 511, 4, 15}, Case{176, 512, 5, 16}, Case{194, 514, 5, 16}}) {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = k.x;
        e.motion.y = k.y;
        Action a = input_action(&e);
        EXPECT_EQ(a.kind, ACT_COMMAND);
        EXPECT_EQ(a.command.kind, CMD_POINT);
        EXPECT_EQ(a.command.col, k.col) << "x " << k.x;
        EXPECT_EQ(a.command.row, k.row) << "y " << k.y;
    }
}

TEST(Input, AnyButtonSwapsAndReleasingDoesNothing) {
    // SDL 1.2 reports a turn of the wheel as a press of button 4 or 5, so the wheel swaps too.
    for (Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELDOWN}) {
        SDL_Event e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = button;
        EXPECT_EQ(input_action(&e).command.kind, CMD_SWAP);
        e.type = SDL_MOUSEBUTTONUP;
        EXPECT_EQ(input_action(&e).kind, ACT_NONE);
    }
}

TEST(Input, TimerQuitAndOtherEvents) {
    SDL_Event e = {};
    e.type = SDL_USEREVENT;
    // A code other than zero, to show that the tick is known by its event type and not by this
    // number.
    e.user.code = 7;
    Action tick = input_action(&e);
    EXPECT_EQ(tick.kind, ACT_TICK);
    EXPECT_EQ(tick.command.kind, CMD_TICK);
    e.type = SDL_QUIT;
    EXPECT_EQ(input_action(&e).kind, ACT_QUIT);
    // The pad's button press is here because `input_action` leaves pad events to `pad_action`.
    // SDL_USEREVENT + 1 shows that just the one user event is a tick.
    for (Uint8 type : {Uint8(SDL_ACTIVEEVENT), Uint8(SDL_VIDEOEXPOSE), Uint8(SDL_JOYBUTTONDOWN), Uint8(SDL_USEREVENT + 1)}) {
        e.type = type;
        EXPECT_EQ(input_action(&e).kind, ACT_NONE) << "type " << (int)type;
    }
}

TEST(Input, MusicVolumeStepsByTenBetweenZeroAndFullScale) {
    struct Case {
        int32_t action, before, after;
    };
    // Both ends clamp: 5 - 10 gives 0, 118 + 10 lands on 128 exactly, and 124 + 10 = 134 is held
    // to 128. Mute goes to 0 at once, whatever the step.
    for (Case k : {Case{ACT_VOLUME_DOWN, 64, 54}, Case{ACT_VOLUME_DOWN, 11, 1}, Case{ACT_VOLUME_DOWN, 10, 0},
                   Case{ACT_VOLUME_DOWN, 5, 0}, Case{ACT_VOLUME_DOWN, 0, 0}, Case{ACT_VOLUME_UP, 64, 74},
                   Case{ACT_VOLUME_UP, 117, 127}, Case{ACT_VOLUME_UP, 118, 128}, Case{ACT_VOLUME_UP, 124, 128}, Case{ACT_VOLUME_UP, 128, 128},
                   Case{ACT_VOLUME_UP, 0, 10}, Case{ACT_MUTE, 90, 0}})
        EXPECT_EQ(music_volume_after(k.action, k.before), k.after) << k.action << " from " << k.before;
}

// Start has no fixed command: `pad_action` reports ACT_START, and `start_command` then picks one
// from the game's state. A paused game gets the same CMD_PAUSE as a running one.
TEST(Input, StartPausesAGameInPlayAndStartsOneOtherwise) {
    EXPECT_EQ(start_command(ST_TITLE).kind, CMD_NEW_GAME);
    EXPECT_EQ(start_command(ST_RUNNING).kind, CMD_PAUSE);
    EXPECT_EQ(start_command(ST_PAUSED).kind, CMD_PAUSE);
    EXPECT_EQ(start_command(ST_OVER).kind, CMD_NEW_GAME);
}

// A joystick event of pad `which`: a button (`value` 1 down, 0 up), the hat's value, or an axis.
SDL_Event pad_event(Uint8 type, Uint8 which, Uint8 index, int value) {
    // Each struct is filled in SDL's field order: type, pad, index, value. The casts are needed
    // because braces refuse a narrowing from int. A type that is neither button nor hat is filled
    // in as an axis.
    SDL_Event e = {};
    e.type = type;
    switch (type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        e.jbutton = SDL_JoyButtonEvent{type, which, index, Uint8(value)};
        break;
    case SDL_JOYHATMOTION: e.jhat = SDL_JoyHatEvent{type, which, index, Uint8(value)}; break;
    default: e.jaxis = SDL_JoyAxisEvent{type, which, index, Sint16(value)}; break;
    }
    return e;
}

// The events go through SDL's queue, as the driver's would, so that what the loop reads back is
// what the table is asked.
class Pad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must come before SDL_Init, which reads the variable to choose its driver; the dummy one
        // needs no display. Video is started because SDL 1.2's event queue comes up with it.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    Action through_queue(SDL_Event sent) {
        SDL_Event got = {};
        EXPECT_EQ(SDL_PushEvent(&sent), 0);
        // Drops events SDL queued itself until one of the sent type appears. If the queue runs dry
        // first, `got` keeps another type and the check below fails.
        while (SDL_PollEvent(&got) && got.type != sent.type) {
        }
        EXPECT_EQ(got.type, sent.type);
        EXPECT_EQ(input_action(&got).kind, ACT_NONE) << "the keys' reading takes no pad event";
        return pad_action(&pad, &got);
    }
    // Zeroed for each test, since googletest makes a new fixture object every time, while SDL
    // stays up for the whole suite.
    PadState pad = {};
};

TEST_F(Pad, EachEventInTurnMeansItsCommand) {
    const Uint8 down = SDL_JOYBUTTONDOWN, up = SDL_JOYBUTTONUP, hat = SDL_JOYHATMOTION, axis = SDL_JOYAXISMOTION;
    struct Case {
        const char* what;
        Uint8 type, which, index;
        int value;
        int32_t action, command;
    };
    // One pad, the rows in order: what a row holds stays held for the rows after it.
    const Case table[] = {
        {"A", down, 0, 0, 1, ACT_COMMAND, CMD_SWAP},
        {"A let go", up, 0, 0, 0, ACT_NONE, -1},
        {"B", down, 0, 1, 1, ACT_NONE, -1},
        {"X", down, 0, 2, 1, ACT_NONE, -1},
        {"Y", down, 0, 3, 1, ACT_COMMAND, CMD_QUAKE},
        {"left shoulder", down, 0, 4, 1, ACT_VOLUME_DOWN, -1},
        {"right shoulder", down, 0, 5, 1, ACT_VOLUME_UP, -1},
        {"Back", down, 0, 6, 1, ACT_COMMAND, CMD_NEW_GAME},
        {"Start", down, 0, 7, 1, ACT_START, -1},
        {"the guide button", down, 0, 8, 1, ACT_NONE, -1},
        {"A of the second pad", down, 1, 0, 1, ACT_NONE, -1},
        {"hat up", hat, 0, 0, SDL_HAT_UP, ACT_COMMAND, CMD_UP},
        {"hat up and right, from up", hat, 0, 0, SDL_HAT_RIGHTUP, ACT_NONE, -1},
        {"hat right", hat, 0, 0, SDL_HAT_RIGHT, ACT_COMMAND, CMD_RIGHT},
        {"hat left and down, from right", hat, 0, 0, SDL_HAT_LEFTDOWN, ACT_COMMAND, CMD_LEFT},
        {"hat down", hat, 0, 0, SDL_HAT_DOWN, ACT_COMMAND, CMD_DOWN},
        {"hat let go", hat, 0, 0, SDL_HAT_CENTERED, ACT_NONE, -1},
        {"a second hat", hat, 0, 1, SDL_HAT_UP, ACT_NONE, -1},
        {"the second pad's hat", hat, 1, 0, SDL_HAT_UP, ACT_NONE, -1},
        {"stick a little right", axis, 0, 0, PAD_DEAD_ZONE, ACT_NONE, -1},
        {"stick well right", axis, 0, 0, PAD_DEAD_ZONE + 1, ACT_COMMAND, CMD_RIGHT},
        {"stick all the way right", axis, 0, 0, 32767, ACT_NONE, -1},
        {"stick right and all the way up", axis, 0, 1, -32768, ACT_COMMAND, CMD_UP},
        {"stick right and a little down", axis, 0, 1, 20000, ACT_COMMAND, CMD_RIGHT},
        {"stick well left, a little down", axis, 0, 0, -30000, ACT_COMMAND, CMD_LEFT},
        {"stick a little left and down", axis, 0, 0, -100, ACT_COMMAND, CMD_DOWN},
        {"stick let go", axis, 0, 1, 0, ACT_NONE, -1},
        {"the right stick", axis, 0, 2, 32767, ACT_NONE, -1},
        {"the second pad's stick", axis, 1, 0, 32767, ACT_NONE, -1},
    };
    // The order matters because the stick's two axes arrive as separate events and the larger lean
    // wins. With x at 32767, y at -32768 gives up; y at 20000 then loses to x, so the direction
    // turns right again and counts as a new move. With x at -100, inside the dead zone, the 20000
    // still held on y gives down. The hat works alike: adding right to a held up moves nothing, as
    // up is still held.
    for (const Case& k : table) {
        Action a = through_queue(pad_event(k.type, k.which, k.index, k.value));
        EXPECT_EQ(a.kind, k.action) << k.what;
        if (k.command >= 0) {
            EXPECT_EQ(a.command.kind, k.command) << k.what;
        }
    }
}

// The event itself makes the first move; `pad_repeat`, called once a tick, then stays quiet for
// two ticks and moves on each one after.
TEST_F(Pad, AHeldDirectionRepeatsLikeAKeyAndHandsOver) {
    // The moves of ticks after each event, one letter a tick: the direction moved, or '.'.
    auto ticks = [this](int n) {
        std::string moves;
        for (int i = 0; i < n; i++) {
            Action a = pad_repeat(&pad);
            // The command's kind is the index into the string, so this relies on up, down, left
            // and right being 2, 3, 4 and 5 in that order.
            moves += a.kind != ACT_COMMAND ? '.' : "??UDLR"[a.command.kind];
        }
        return moves;
    };
    EXPECT_EQ(ticks(3), "...") << "a pad at rest";
    EXPECT_EQ(through_queue(pad_event(SDL_JOYAXISMOTION, 0, 0, 32767)).command.kind, CMD_RIGHT);
    EXPECT_EQ(ticks(5), "..RRR");
    EXPECT_EQ(through_queue(pad_event(SDL_JOYHATMOTION, 0, 0, SDL_HAT_UP)).command.kind, CMD_UP);
    EXPECT_EQ(ticks(4), "..UU") << "the hat takes over, and its repeat starts again";
    // Letting go of the hat makes no move of its own, though the held direction falls back to the
    // stick's right; the two quiet ticks are counted afresh before it repeats.
    EXPECT_EQ(through_queue(pad_event(SDL_JOYHATMOTION, 0, 0, SDL_HAT_CENTERED)).kind, ACT_NONE);
    EXPECT_EQ(ticks(4), "..RR") << "the stick still leans right";
    EXPECT_EQ(through_queue(pad_event(SDL_JOYAXISMOTION, 0, 0, 0)).kind, ACT_NONE);
    EXPECT_EQ(ticks(3), "...");
}

}  // namespace
