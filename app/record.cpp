// Recording and playing back replays, and the tap on rand that both need. The game is linked
// with rand wrapped (-Wl,--wrap=rand): every call the rules and the picture make reaches
// __wrap_rand, which takes its number from the C library exactly as before and notes it while
// recording, or gives the replay's number while playing one back. A seeded game's rules draw
// from their deal instead, so its replay holds no number: what the picture draws from rand then
// is its own, neither noted nor played back.
#include "record.h"

#include <cstdlib>

#include "../present/render.h"
#include "../rules/deal.h"

extern "C" int __real_rand(void);

static Replay recording;        // the game in play
static bool recording_on;       // a recording runs
static bool recording_full;     // it outgrew what a replay may hold
static Replay* playing;         // the replay played back, or null
static int32_t next_record;     // its next record
static int32_t ticks_played;
static bool astray;
static int32_t showing;         // inside show_begin and show_end
static int32_t daily_date;      // the date of the daily deal in play, or 0

extern "C" int __wrap_rand(void) {
    int32_t kind = showing ? REC_SHOW : REC_DRAW;
    if (playing ? playing->version == 2 : recording_on && recording.version == 2) return __real_rand();
    if (playing) {
        if (next_record < playing->count && playing->records[next_record].kind == kind)
            return playing->records[next_record++].a;
        astray = true;
        return 0;
    }
    int value = __real_rand();
    if (recording_on && !replay_add(&recording, ReplayRecord{kind, value, 0, 0})) recording_full = true;
    return value;
}

void show_begin() { showing++; }
void show_end() { showing--; }

void record_daily(int32_t date) { daily_date = date; }

void record_begin(const Game* game) {
    ReplayStart start = {game->cursor_col, game->cursor_row, gravity_phase, spawn_wait, burst_phase, hurry_phase,
                         blink_phase, popup.active ? 1 : 0, popup.x, popup.y, popup.dx, popup.dy, popup.points};
    if (deal_is_seeded())
        replay_begin_seeded(&recording, deal_seed(), daily_date);
    else
        replay_begin(&recording, &start);
    recording_on = true;
    recording_full = false;
}

void record_command(const Command* command) {
    if (!recording_on) return;
    ReplayRecord record = command->kind == CMD_TICK ? ReplayRecord{REC_TICK, 0, 0, 0}
                          : command->kind == CMD_POINT
                              ? ReplayRecord{REC_COMMAND, CMD_POINT, command->col, command->row}
                              : ReplayRecord{REC_COMMAND, command->kind, 0, 0};
    if (!replay_add(&recording, record)) recording_full = true;
}

const Replay* record_end(const Game* game) {
    if (!recording_on) return nullptr;
    recording_on = false;
    recording.points = game->score;
    return recording_full ? nullptr : &recording;
}

void playback_begin(Game* game, Replay* replay) {
    playing = replay;
    next_record = 0;
    ticks_played = 0;
    astray = false;
    // A seeded game starts where its deal puts it; the picture goes on as it is.
    if (replay->version == 2) {
        deal_set(true, replay->seed);
        return;
    }
    deal_set(false, 0);
    const ReplayStart& s = replay->start;
    game->cursor_col = s.cursor_col;
    game->cursor_row = s.cursor_row;
    gravity_phase = s.gravity;
    spawn_wait = s.spawn;
    burst_phase = s.burst;
    hurry_phase = s.hurry;
    blink_phase = s.blink;
    popup = Popup{s.popup_x, s.popup_y, s.popup_dx, s.popup_dy, s.popup_points, s.popup_active != 0};
}

int32_t playback_step(Game* game) {
    while (next_record < playing->count && !astray) {
        const ReplayRecord r = playing->records[next_record];
        if (r.kind == REC_DRAW || r.kind == REC_SHOW) {
            // A number the game did not ask for: it has gone another way than recorded.
            astray = true;
            break;
        }
        next_record++;
        Command command = r.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{r.a, r.b, r.c};
        game_command(game, &command);
        if (r.kind == REC_TICK) {
            ticks_played++;
            return astray ? PLAYBACK_ASTRAY : PLAYBACK_TICKED;
        }
    }
    // A seeded game has nothing drawn to stray from: its score at the end tells.
    if (!astray && playing->version == 2 && game->score != playing->points) astray = true;
    return astray ? PLAYBACK_ASTRAY : PLAYBACK_ENDED;
}

int32_t playback_ticks() { return ticks_played; }

bool playback_astray() { return astray; }
