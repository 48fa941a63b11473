// Turning game events into sounds and launching the flying score label.
#include "sink.h"

#include <cstdlib>

#include "media.h"
#include "render.h"

// The sound of each event kind; a clear's sound depends on its size instead.
static const int32_t event_sounds[] = {
    SND_START,      // EV_START
    -1,             // EV_CLEAR
    SND_SCORE,      // EV_SCORE_STEP
    SND_NEW_BLOCK,  // EV_NEW_BLOCK
    SND_FALL,       // EV_FALL
    SND_GAME_OVER,  // EV_GAME_OVER
    SND_HURRY,      // EV_HURRY
    SND_EARTHQUAKE, // EV_QUAKE
};

int32_t sound_first_channel = -1;
int32_t sound_last_channel = -1;

// A free channel of the range, -1 for any, or -2 when every one of the range is busy.
static int32_t free_channel() {
    if (sound_first_channel < 0) return -1;
    for (int32_t c = sound_first_channel; c <= sound_last_channel; c++)
        if (Mix_Playing(c) == 0) return c;
    return -2;
}

static int32_t clear_sound(int32_t count) {
    switch (count) {
    case 3: return SND_EXPLODE;
    case 4: return SND_BONUS;
    case 5:
    case 6: return SND_BONUS2;
    default: return -1;
    }
}

static void launch_popup(const GameEvent* event) {
    popup.x = CELL_PX * event->col;
    popup.y = CELL_PX * event->row;
    popup.points = event->points;
    // Drifts toward the middle of the board as it rises.
    popup.dx = (96 - popup.x) / 10;
    popup.dy = -(rand() % 16) - 12;
    popup.active = true;
}

void on_game_event(Game*, const GameEvent* event) {
    int32_t kind = event->kind;
    if (kind < EV_START || kind > EV_QUAKE) return;
    int32_t sound = event_sounds[kind];
    if (kind == EV_CLEAR) {
        sound = clear_sound(event->count);
        launch_popup(event);
    }
    if (sound < 0 || !audio_ok) return;
    int32_t channel = free_channel();
    if (channel != -2) Mix_PlayChannelTimed(channel, sounds[sound].chunk, 0, -1);
}
