// A race's input without a window: the key table, its defaults and its settings lines, two
// players' keys at once, the race's own keys, the board under the pointer and the two pads.
#include <gtest/gtest.h>

#include <string>

#include "app/input.h"

namespace {

// Builds SDL events by hand and passes them to race_action, so the race's input is tested with no
// window or device. The Race fixture keeps one key table and one RaceInput per test; events change
// that input, and later events and race_pad_repeat calls read what was left there. Results are
// boiled down to short codes such as "L5", so a whole sequence of presses can be compared as one
// string. The RaceKeys tests work on the key table alone, through settings lines, its printed text
// and the key names.
SDL_Event key_down(SDLKey sym) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    return e;
}

struct Race : ::testing::Test {
    KeyTable keys = keys_default();
    // The -1 is the value pointer_board has while the pointer is over neither board, as the mouse
    // test below expects.
    RaceInput input = {{}, -1, {}};
    RaceAction on(SDL_Event e) { return race_action(&keys, &input, &e); }
    // "L5" for a player's command (board and kind), "R-" for the race's, "--" for nothing.
    std::string said(SDL_Event e) {
        // This call updates the fixture's input, so asking twice about one event is two presses,
        // not one. Kinds other than commands get 100 added to keep the two numberings apart:
        // "*103" is action kind 3, while "R3" is command kind 3 for the right board. The star
        // stands for a board value that is neither player's.
        RaceAction a = on(e);
        if (a.action.kind == ACT_NONE) return "--";
        std::string board = a.board == PLAYER_LEFT ? "L" : a.board == PLAYER_RIGHT ? "R" : "*";
        return board + std::to_string(a.action.kind == ACT_COMMAND ? a.action.command.kind : 100 + a.action.kind);
    }
};

TEST_F(Race, TheDefaultsPutTheLeftPlayerOnLettersAndTheRightOnTheArrows) {
    struct Case {
        SDLKey key;
        const char* says;
    };
    const Case table[] = {
        {SDLK_w, "L2"},     {SDLK_s, "L3"},      {SDLK_a, "L4"},      {SDLK_d, "L5"},       {SDLK_f, "L6"},
        {SDLK_q, "L8"},     {SDLK_UP, "R2"},     {SDLK_DOWN, "R3"},   {SDLK_LEFT, "R4"},    {SDLK_RIGHT, "R5"},
        {SDLK_RETURN, "R6"}, {SDLK_RSHIFT, "R8"}, {SDLK_n, "*0"},      {SDLK_p, "*7"},       {SDLK_ESCAPE, "*103"},
        {SDLK_MINUS, "*104"}, {SDLK_EQUALS, "*105"}, {SDLK_m, "*106"}, {SDLK_F11, "*107"},
        // The solo game's own player keys mean nothing in a race.
        {SDLK_h, "--"},     {SDLK_SPACE, "--"},  {SDLK_e, "--"},      {SDLK_RCTRL, "--"},
    };
    // One input serves the whole table and no key is let go, so a, for example, must still report
    // "L4" while w and s count as held.
    for (const Case& c : table) EXPECT_EQ(said(key_down(c.key)), c.says) << key_name(c.key);
}

TEST_F(Race, TwoPlayersKeysPressedAtOnceEachReachTheirOwnBoard) {
    // Held together, every key's down arrives, interleaved as the players press them.
    std::string seen;
    // The left and right players' keys alternate, so a press that hid or replaced the other
    // player's would show as a gap or a wrong letter in the string.
    for (SDLKey k : {SDLK_w, SDLK_UP, SDLK_f, SDLK_RETURN, SDLK_d, SDLK_LEFT}) seen += said(key_down(k)) + " ";
    EXPECT_EQ(seen, "L2 R2 L6 R6 L5 R4 ");
}

SDL_Event key_up(SDLKey sym) {
    SDL_Event e = key_down(sym);
    e.type = e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    return e;
}

// SDL repeats only the key pressed last, so each player's held direction repeats on its own,
// as a pad's does, and another player's keys do not stop it.
TEST_F(Race, AHeldDirectionRepeatsForItsPlayerWhateverTheOtherPresses) {
    // One tick asks each board once, left first, and writes a dot where nothing repeats: "L4." is
    // the left player repeating while the right is idle. The calls themselves advance the wait, so
    // their number matters.
    auto tick = [&] {
        std::string s;
        for (int32_t b = 0; b < PLAYERS; b++) {
            RaceAction r = race_pad_repeat(&input, b);
            s += r.action.kind == ACT_COMMAND ? (r.board == PLAYER_LEFT ? "L" : "R") + std::to_string(r.action.command.kind) : ".";
        }
        return s + " ";
    };
    std::string seen = said(key_down(SDLK_a)) + " ";
    // Two ticks pass in silence and the third repeats, hence ".. .. L4." after the press.
    for (int32_t t = 0; t < 3; t++) seen += tick();
    seen += said(key_down(SDLK_UP)) + " ";
    seen += said(key_down(SDLK_a)) + " ";  // SDL's own repeat of a held key: nothing more
    // The left key is past its wait and repeats on all three ticks, while the right one, just
    // pressed, starts its own wait and joins on the third: "L4. L4. L4R2".
    for (int32_t t = 0; t < 3; t++) seen += tick();
    // A release reports nothing itself but ends that player's repeat alone, so the next two ticks
    // read ".R2".
    seen += said(key_up(SDLK_a)) + " ";
    seen += tick() + tick();
    seen += said(key_up(SDLK_UP)) + " ";
    seen += tick();
    EXPECT_EQ(seen, "L4 .. .. L4. R2 -- L4. L4. L4R2 -- .R2 .R2 -- .. ");
}

TEST(RaceKeys, ASettingRemapsAKeyAndTheTableSaysSo) {
    KeyTable keys = keys_default();
    std::string why;
    // The line is passed without the leading "key" that keys_text prints. Slots follow the order
    // up, down, left, right, swap, quake, which makes swap index 4 and quake index 5.
    EXPECT_TRUE(keys_apply(&keys, "left swap space", &why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(keys.keys[PLAYER_LEFT][4], SDLK_SPACE);
    // What follows the action is the key's name as a whole, spaces included.
    EXPECT_TRUE(keys_apply(&keys, "right quake keypad enter", &why));
    EXPECT_EQ(keys.keys[PLAYER_RIGHT][5], SDLK_KP_ENTER);
    // A key another action held goes over, and that action is left without one, said.
    EXPECT_TRUE(keys_apply(&keys, "right swap w", &why));
    EXPECT_EQ(why, "w was the left player's up, which now has no key");
    EXPECT_EQ(keys.keys[PLAYER_LEFT][0], SDLK_UNKNOWN);
    // An action left with SDLK_UNKNOWN is printed as "none". The searches include the line end, so
    // a longer key name that merely starts the same would not match.
    std::string text = keys_text(&keys);
    EXPECT_NE(text.find("key left up none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key left swap space\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key right swap w\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key right quake keypad enter\n"), std::string::npos) << text;
}

TEST(RaceKeys, WhatTheTableCannotTakeIsNamedAndChangesNothing) {
    struct Case {
        const char* line;
        const char* why;
    };
    const Case table[] = {
        {"left up hyperspace", "'hyperspace' is not a key it knows; the left player's up stays w"},
        {"right swap Right Ctrl", "'Right Ctrl' is not a key it knows; the right player's swap stays return"},
        {"middle up w", "'middle' is no player: the players are left and right"},
        {"left jump w", "'jump' is no player's action: they are up, down, left, right, swap and quake"},
        {"left up", "a key is set as 'key PLAYER ACTION KEY', not 'key left up'"},
    };
    for (const Case& c : table) {
        // Each case gets a fresh table, so a change made by one line can't reach the next.
        // Comparing the printed text covers both players' keys at once, not just the one named in
        // the line.
        KeyTable keys = keys_default(), before = keys_default();
        std::string why;
        EXPECT_FALSE(keys_apply(&keys, c.line, &why)) << c.line;
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(keys_text(&keys), keys_text(&before)) << c.line;
    }
}

TEST(RaceKeys, EveryKeyNameReadsBackAsItself) {
    KeyTable keys = keys_default();
    // The default keys go from key to name and back; the names below go the other way, which also
    // shows that the spelling read is the spelling printed.
    for (int32_t p = 0; p < PLAYERS; p++)
        for (int32_t a = 0; a < PLAYER_ACTIONS; a++) EXPECT_EQ(key_named(key_name(keys.keys[p][a])), keys.keys[p][a]);
    for (const char* name : {"a", "z", "0", "9", "space", "return", "keypad 0", "left shift", "page down"})
        EXPECT_EQ(key_name(key_named(name)), name);
}

SDL_Event motion(Uint16 x, Uint16 y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event click(Uint16 x, Uint16 y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

TEST_F(Race, TheMouseDrivesTheBoardItIsOver) {
    struct Case {
        Uint16 x, y;
        int32_t board, col, row;
    };
    // The left board takes x up to 194, the strip 195 to 224, and the right board starts at 225,
    // so 325 gives column 2 just as 100 does on the left. The last pixels give column 5 and row
    // 16, past where the cursor can go; the game's CMD_POINT brings those down to 4 and 15.
    const Case table[] = {
        {0, 0, PLAYER_LEFT, 0, 0},     {100, 300, PLAYER_LEFT, 2, 9},   {194, 514, PLAYER_LEFT, 5, 16},
        {195, 100, -1, 0, 0},          {224, 100, -1, 0, 0},            {225, 100, PLAYER_RIGHT, 0, 3},
        {325, 300, PLAYER_RIGHT, 2, 9}, {419, 514, PLAYER_RIGHT, 5, 16},
    };
    for (const Case& c : table) {
        RaceAction a = on(motion(c.x, c.y));
        if (c.board < 0) {
            EXPECT_EQ(a.action.kind, ACT_NONE) << "the strip at x " << c.x;
            // The case before the strip was on the left board, so this shows that leaving a board
            // clears the remembered one instead of keeping it.
            EXPECT_EQ(input.pointer_board, -1);
            EXPECT_EQ(on(click(c.x, c.y)).action.kind, ACT_NONE) << "a click on the strip swaps nothing";
            continue;
        }
        EXPECT_EQ(a.board, c.board) << "x " << c.x;
        EXPECT_EQ(a.action.command.kind, CMD_POINT);
        EXPECT_EQ(a.action.command.col, c.col) << "x " << c.x;
        EXPECT_EQ(a.action.command.row, c.row);
        // The click comes after a motion to the same place, as it would from a real mouse, and
        // swaps on that board.
        RaceAction swap = on(click(c.x, c.y));
        EXPECT_EQ(swap.board, c.board);
        EXPECT_EQ(swap.action.command.kind, CMD_SWAP);
    }
}

// SDL_Event is a union, so the member filled in must be the one that belongs to the type. The
// value is cut to that member's width: a byte for buttons and hats, 16 signed bits for an axis,
// which is why 32767 is a stick pushed fully over.
SDL_Event pad_event(Uint8 type, Uint8 which, Uint8 index, int value) {
    SDL_Event e = {};
    e.type = type;
    switch (type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: e.jbutton = SDL_JoyButtonEvent{type, which, index, Uint8(value)}; break;
    case SDL_JOYHATMOTION: e.jhat = SDL_JoyHatEvent{type, which, index, Uint8(value)}; break;
    default: e.jaxis = SDL_JoyAxisEvent{type, which, index, Sint16(value)}; break;
    }
    return e;
}

TEST_F(Race, TheFirstPadDrivesTheLeftBoardAndTheSecondTheRight) {
    const Uint8 down = SDL_JOYBUTTONDOWN, hat = SDL_JOYHATMOTION, axis = SDL_JOYAXISMOTION;
    EXPECT_EQ(said(pad_event(hat, 0, 0, SDL_HAT_UP)), "L2");
    EXPECT_EQ(said(pad_event(hat, 1, 0, SDL_HAT_LEFT)), "R4");
    EXPECT_EQ(said(pad_event(down, 1, 0, 1)), "R6") << "A swaps";
    EXPECT_EQ(said(pad_event(down, 0, 3, 1)), "L8") << "Y quakes";
    // The second pad's hat was never centred after going left, so the stick's right is the newer
    // direction, and it is the one that repeats below.
    EXPECT_EQ(said(pad_event(axis, 1, 0, 32767)), "R5") << "the second pad's stick";
    // These buttons come from different pads, yet the star shows that the result belongs to
    // neither player's board.
    EXPECT_EQ(said(pad_event(down, 1, 6, 1)), "*0") << "Back starts the race over, for both";
    EXPECT_EQ(said(pad_event(down, 0, 7, 1)), "*108") << "Start, for both";
    EXPECT_EQ(said(pad_event(hat, 2, 0, SDL_HAT_UP)), "--") << "a third pad drives nothing";
    // Each pad's held direction repeats on its own board.
    std::string repeats;
    for (int32_t t = 0; t < 3; t++)
        for (int32_t b = 0; b < PLAYERS; b++) {
            // Calls alternate between the boards and each counts its own wait: two silent rounds
            // give four dots, then the third gives "L2R5".
            RaceAction r = race_pad_repeat(&input, b);
            repeats += r.action.kind == ACT_COMMAND ? (r.board == PLAYER_LEFT ? "L" : "R") + std::to_string(r.action.command.kind) : std::string(".");
        }
    EXPECT_EQ(repeats, "....L2R5");
}

}  // namespace
