// The media catalogue: where every picture and sound lives, the regions of the sprite sheet,
// the sound table, the loaded media that the shell hands to the presentation, and their forms
// readied for faster blitting.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>

// The data directory is fixed when the game is built, from its install prefix.
#ifndef MURVO_DATADIR
#define MURVO_DATADIR "/usr/local/share/murvo/"
#endif

constexpr const char* ICON_PATH = MURVO_DATADIR "img/icon.png";              // window icon, optional
constexpr const char* SHEET_PATH = MURVO_DATADIR "img/game.png";             // the sprite sheet
constexpr const char* BACKGROUND_PATH = MURVO_DATADIR "img/background.png";  // drawn under the board
constexpr const char* HELP_PATH = MURVO_DATADIR "img/help.png";              // the title screen
constexpr const char* MUSIC_PATH = MURVO_DATADIR "mp3/track-01.mp3";         // looping music, optional

// A region of the sprite sheet, handed to blitting as the source rectangle.
typedef SDL_Rect SpriteRect;

// Indexes into `sprite_rects`. The groups are reached by arithmetic, so the order is fixed.
enum : int32_t {
    RECT_CURSOR = 0,      // the two-cell cursor
    RECT_PROMPT = 1,      // the strip that says how to start a game
    RECT_BLOCK = 2,       // block of colour c at RECT_BLOCK + c - 1, c = 1..6
    RECT_BURST = 8,       // burst frame f at RECT_BURST + f - 1, f = 1..5
    RECT_POP5 = 13,       // flying label of a 5-point clear
    RECT_POP10 = 14,      // flying label of a 10-point clear
    RECT_POP15 = 15,      // flying label of a 15-point clear
    RECT_EMPTY = 16,      // an empty cell, and every cell while paused
    RECT_PAUSED = 17,     // the pause banner
    RECT_DIGIT = 18,      // score digit d at RECT_DIGIT + d
    RECT_GAME_OVER = 28,  // the game-over banner
    RECT_COUNT = 29,      // number of regions
};

// The 29 regions of the sheet, on its 32-pixel grid.
extern const SpriteRect sprite_rects[RECT_COUNT];

// A sound effect: its file, and the sample once the shell has loaded it.
struct SoundEntry {
    const char* path;  // fixed absolute path of the WAV file
    Mix_Chunk* chunk;  // the loaded sample; empty while audio is off
};

// Indexes into `sounds`, in the order the shell loads them.
enum : int32_t {
    SND_START = 0,       // a new game has been dealt
    SND_EXPLODE = 1,     // a clear of 3
    SND_NEW_BLOCK = 2,   // a new block drops in
    SND_FALL = 3,        // a block falls (no rule sends it: loaded, never heard)
    SND_SCORE = 4,       // the shown score counts one point
    SND_BONUS = 5,       // a clear of 4
    SND_BONUS2 = 6,      // a clear of 5 or 6
    SND_HURRY = 7,       // a block stands high on the board
    SND_PAUSE = 8,       // repeats while the game is paused
    SND_GAME_OVER = 9,   // the game ended
    SND_EARTHQUAKE = 10, // the earthquake was set off
    SND_COUNT = 11,      // number of sounds
};

// The 11 sound effects; the shell fills each `chunk` once, when audio opens.
extern SoundEntry sounds[SND_COUNT];

// The mixer channel on which the pause sound repeats; not reserved.
constexpr int PAUSE_CHANNEL = 15;

extern SDL_Surface* screen;          // the window's video surface
extern SDL_Surface* sheet;           // the sprite sheet, in the display format with alpha
extern SDL_Surface* background_img;  // the background picture, likewise
extern SDL_Surface* help_img;        // the help picture, likewise
extern bool audio_ok;                // true once the audio device opened and every sound loaded

// Each region of `sheet` as a picture of its own, sharing the sheet's pixels and readied for
// faster blitting; drawn in place of the sheet where set, all empty until prepared.
extern SDL_Surface* sheet_regions[RECT_COUNT];

// Fills `sheet_regions` from `sheet` for a 32-bit `screen`; they draw the same pixels.
void prepare_sheet_regions();

// Empties `sheet_regions`, so that sprites are drawn from `sheet` again.
void free_sheet_regions();

// Readies a picture that is always drawn whole for faster blitting; it draws the same pixels.
void prepare_whole_picture(SDL_Surface* picture);
