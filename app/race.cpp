// The race in the window: its two boards, each with its own rules state, drawn by the solo
// game's renderer and put in its own half of the frame, with the picture's state (the
// cursor's blink, the flying label) and its sounds' channels its own; the strip; the race's
// record and its end; a race's link played back; and a live race, its own board played here
// and the other from its stream.
#include "race.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../present/media.h"
#include "../present/render.h"
#include "../present/sink.h"
#include "../present/strip.h"
#include "../rules/deal.h"
#include "../rules/game.h"
#include "display.h"
#include "keeping.h"
#include "online.h"
#include "record.h"
#include "share.h"

KeyTable race_keys_in_force(FILE* err) {
    KeyTable table = keys_default();
    for (const std::string& line : keeping_key_lines()) {
        std::string why;
        bool taken = keys_apply(&table, line, &why);
        if (!why.empty())
            fprintf(err, "murvo: the settings' line 'key %s': %s%s\n", line.c_str(), why.c_str(), taken ? "" : "; it is passed over");
    }
    return table;
}

std::string race_caption(uint32_t seed, int32_t date) { return "Game: race, " + share_deal_name(seed, date); }

// The channels of each board's sounds, panned to its side; the pause sound's, between them.
constexpr int32_t BOARD_CHANNELS = 15;
constexpr int32_t RACE_CHANNELS = 2 * BOARD_CHANNELS + 1;
static_assert(PAUSE_CHANNEL == BOARD_CHANNELS, "the pause channel lies between the boards' channels");

struct Board {
    Game* game;
    RulesState rules;     // its deal and its tick's counters, swapped in for each of its commands
    Popup popup;          // its flying label
    int32_t blink;        // its cursor's blink
    int32_t next_record;  // while watching: its next record
};

static Board boards[PLAYERS];
static RaceReplay record;       // the race being played, or the one watched
static bool started, ended;     // a race has been dealt; it has ended
static bool watching_race, watch_paused;
static int32_t race_ticks;      // ticks with a board in play: the time played
static std::string strip_said;       // what the strip last said
static SDL_Surface* strip_of;        // on which frame

void (*race_in_play)(bool playing);

const Game* race_game(int32_t b) { return b >= 0 && b < PLAYERS ? boards[b].game : nullptr; }

bool race_watched() { return watching_race; }

static void tell_in_play(bool playing) {
    if (race_in_play) race_in_play(playing);
}

static int32_t board_of(const Game* game) { return game == boards[PLAYER_RIGHT].game ? PLAYER_RIGHT : PLAYER_LEFT; }

// The board's picture state in the renderer's globals while it is drawn or hears of an event.
static void enter(int32_t b) {
    popup = boards[b].popup;
    blink_phase = boards[b].blink;
    sound_first_channel = b == PLAYER_LEFT ? 0 : BOARD_CHANNELS + 1;
    sound_last_channel = sound_first_channel + BOARD_CHANNELS - 1;
}

static void leave(int32_t b) {
    boards[b].popup = popup;
    boards[b].blink = blink_phase;
}

static void race_event(Game* game, const GameEvent* event) {
    int32_t b = board_of(game);
    enter(b);
    show_begin();
    on_game_event(game, event);
    show_end();
    leave(b);
}

// One command to one board, recorded while the race runs.
static void give(int32_t b, Command command) {
    if (started && !ended && !watching_race) {
        ReplayRecord r = command.kind == CMD_TICK  ? ReplayRecord{REC_TICK, 0, 0, 0}
                         : command.kind == CMD_POINT ? ReplayRecord{REC_COMMAND, CMD_POINT, command.col, command.row}
                                                     : ReplayRecord{REC_COMMAND, command.kind, 0, 0};
        replay_add(&record.boards[b], r);
    }
    rules_command(&boards[b].rules, boards[b].game, &command);
}

static bool in_play(const Game* game) { return game->state == ST_RUNNING || game->state == ST_PAUSED; }

// n: both boards dealt the same seed, from its start.
static void start_race() {
    replay_begin_seeded(&record.boards[0], record.seed, record.date);
    replay_begin_seeded(&record.boards[1], record.seed, record.date);
    started = true;
    ended = false;
    race_ticks = 0;
    for (int32_t b = 0; b < PLAYERS; b++) give(b, Command{CMD_NEW_GAME, 0, 0});
    tell_in_play(true);
}

// Both games over: the result, and the race as a link to share.
static void end_race() {
    ended = true;
    for (int32_t b = 0; b < PLAYERS; b++) {
        record.boards[b].points = boards[b].game->score;
        record.boards[b].ticks = 0;
        for (int32_t i = 0; i < record.boards[b].count; i++) record.boards[b].ticks += record.boards[b].records[i].kind == REC_TICK;
    }
    printf("Race over: %s (left %d, right %d).\n",
           strip_result(boards[0].game->score, boards[1].game->score).c_str(), boards[0].game->score,
           boards[1].game->score);
    keeping_race_over(&record);
    tell_in_play(false);
}

static const KeyTable* race_keys;

// The race's help over a board before the first race: its player's keys, and how the race starts.
static void draw_help(int32_t b) {
    std::vector<std::string> lines;
    lines.push_back(b == PLAYER_LEFT ? "Left player" : "Right player");
    lines.push_back("");
    for (int32_t a = 0; a < PLAYER_ACTIONS; a++) {
        std::string name = action_names[a];
        lines.push_back(name + std::string(8 - name.size(), ' ') + key_name(race_keys->keys[b][a]));
    }
    lines.push_back("");
    lines.push_back(b == PLAYER_LEFT ? "or the first pad" : "or the second pad");
    lines.push_back("or the mouse over the board");
    lines.push_back("");
    lines.push_back("n starts the race, and");
    lines.push_back("starts it over: same deal");
    lines.push_back("p pauses both boards");
    lines.push_back("minus, equals, m: music");
    lines.push_back(display_escape_says());
    draw_race_help(screen, b == PLAYER_LEFT ? 0 : RACE_RIGHT_X, lines.data(), (int32_t)lines.size());
}

static void draw_race() {
    SDL_Surface* frame = screen;
    for (int32_t b = 0; b < PLAYERS; b++) {
        if (boards[b].game->state == ST_TITLE) {
            draw_help(b);
            continue;
        }
        // Each board drawn as the solo game draws it, into a frame of its own put in its half.
        int32_t x = b == PLAYER_LEFT ? 0 : RACE_RIGHT_X;
        SDL_Surface* into = display_board_begin(x);
        if (!into) return;
        enter(b);
        screen = into;
        show_begin();
        render_frame(boards[b].game);
        if (boards[b].game->state == ST_OVER) draw_race_prompt(into, race_prompt(watching_race, display_escape_says()));
        show_end();
        screen = frame;
        leave(b);
        display_board_done(x);
    }
    // The strip is drawn again, and shown again, only when what it says has changed: its
    // characters are many small fills.
    StripState strip = {boards[0].game->score, boards[1].game->score, race_ticks, ended, started};
    std::string said = strip_points_line(&strip) + "\n" + strip_lead_line(&strip);
    bool changed = said != strip_said || strip_of != screen;
    if (changed) draw_strip(screen, FRAME_W, &strip);
    strip_said = said;
    strip_of = screen;
    SDL_Rect shown[3] = {{0, 0, FRAME_W, FRAME_H}, {RACE_RIGHT_X, 0, FRAME_W, FRAME_H}, {FRAME_W, 0, STRIP_W, FRAME_H}};
    SDL_UpdateRects(screen, changed ? 3 : 2, shown);
    display_present();
}

// While watching: each board's records up to and with its next tick.
static void watch_step() {
    bool more = false;
    for (int32_t b = 0; b < PLAYERS; b++) {
        const Replay& r = record.boards[b];
        Board& board = boards[b];
        while (board.next_record < r.count) {
            ReplayRecord rec = r.records[board.next_record++];
            Command c = rec.kind == REC_TICK ? Command{CMD_TICK, 0, 0} : Command{rec.a, rec.b, rec.c};
            if (c.kind == CMD_NEW_GAME && !started) {
                started = true;
                tell_in_play(true);
            }
            rules_command(&board.rules, board.game, &c);
            if (rec.kind == REC_TICK) break;
        }
        more = more || board.next_record < r.count;
    }
    if (!more) {
        ended = true;
        int32_t l = boards[0].game->score, r = boards[1].game->score;
        if (l != record.boards[0].points || r != record.boards[1].points)
            printf("The race went another way than it was recorded: left %d, right %d, not %d and %d.\n", l, r,
                   record.boards[0].points, record.boards[1].points);
        else
            printf("The race has ended: left %d, right %d. %s.\n", l, r, strip_result(l, r).c_str());
        tell_in_play(false);
    }
}

static void tick() {
    if (watching_race) {
        if (watch_paused || ended) return;
        watch_step();
    } else {
        for (int32_t b = 0; b < PLAYERS; b++) give(b, Command{CMD_TICK, 0, 0});
        if (started && !ended && boards[0].game->state == ST_OVER && boards[1].game->state == ST_OVER) end_race();
    }
    if (started && !ended && (boards[0].game->state == ST_RUNNING || boards[1].game->state == ST_RUNNING)) race_ticks++;
    draw_race();
}

// Pad Start, or p: pause or resume both; before the first race and after one, Start deals one.
static void pause_both() {
    for (int32_t b = 0; b < PLAYERS; b++)
        if (in_play(boards[b].game)) give(b, Command{CMD_PAUSE, 0, 0});
}

// The mixer as the race hears it: each board's channels panned to its side.
static void pan_channels() {
    if (!audio_ok) return;
    Mix_AllocateChannels(RACE_CHANNELS);
    for (int32_t c = 0; c < BOARD_CHANNELS; c++) {
        Mix_SetPanning(c, 255, 0);
        Mix_SetPanning(BOARD_CHANNELS + 1 + c, 0, 255);
    }
}

void window_key(int32_t kind) {
    switch (kind) {
    case ACT_FULLSCREEN:
        display_toggle_fullscreen();
        break;
    case ACT_QUIT:
        exit(0);
    case ACT_VOLUME_DOWN:
    case ACT_VOLUME_UP:
        Mix_VolumeMusic(music_volume_after(kind, Mix_VolumeMusic(-1)));
        keeping_volume(Mix_VolumeMusic(-1));
        break;
    case ACT_MUTE:
        Mix_VolumeMusic(0);
        keeping_volume(0);
        break;
    default:
        break;
    }
}

// Both boards' games made, each on the rules dealt from `seed`, their sounds panned to their side.
static void boards_create(uint32_t seed) {
    for (int32_t b = 0; b < PLAYERS; b++) {
        boards[b].rules = rules_seeded(seed);
        boards[b].game = game_create();
        if (!boards[b].game) exit(1);
        game_set_sink(boards[b].game, race_event);
    }
    pan_channels();
}

// The next event, its pointer put in the race's frame; a failure to wait ends the game.
static void next_event(SDL_Event* event) {
    if (SDL_WaitEvent(event) == 0) {
        fprintf(stderr, "Can't wait for events: %s\n", SDL_GetError());
        exit(1);
    }
    display_map_pointer(event);
}

void race_run(uint32_t seed, int32_t date, const KeyTable* keys, RaceReplay* watched) {
    race_keys = keys;
    record.seed = seed;
    record.date = date;
    if (watched) {
        record = *watched;
        watching_race = true;
    }
    boards_create(record.seed);
    RaceInput input = {};
    input.pointer_board = -1;
    SDL_Event event;
    for (;;) {
        next_event(&event);
        RaceAction ra = race_action(keys, &input, &event);
        Action& a = ra.action;
        // While a race is watched, the players' commands do not reach it; p pauses it.
        if (watching_race && a.kind == ACT_COMMAND) {
            if (ra.board < 0 && a.command.kind == CMD_PAUSE) watch_paused = !watch_paused;
            continue;
        }
        if (watching_race && a.kind == ACT_START) continue;
        switch (a.kind) {
        case ACT_COMMAND:
            if (ra.board >= 0)
                give(ra.board, a.command);
            else if (a.command.kind == CMD_NEW_GAME)
                start_race();
            else if (a.command.kind == CMD_PAUSE)
                pause_both();
            break;
        case ACT_START:
            if (started && !ended && (in_play(boards[0].game) || in_play(boards[1].game)))
                pause_both();
            else
                start_race();
            break;
        case ACT_TICK:
            if (!watching_race)
                for (int32_t b = 0; b < PLAYERS; b++) {
                    RaceAction repeat = race_pad_repeat(&input, b);
                    if (repeat.action.kind == ACT_COMMAND) give(b, repeat.action.command);
                }
            tick();
            break;
        default:
            window_key(a.kind);
            break;
        }
    }
}

// ---- a live race: the own board played here, the other from its stream

static OnlinePlayhead playheads[PLAYERS];  // each board played from a stream: where it stands
static bool live_dealt;                 // the boards have been dealt the race's game
static std::string live_site;           // the page's address the link is made from
static std::string live_refusal;        // the board's last refusal, shown a while
static int32_t live_refusal_ticks;      // how long it is still shown

// A board played behind its stream by more than this catches up in silence, but for its last ticks.
constexpr uint32_t CATCH_UP_TICKS = 12;
// A refusal in the race is shown this many ticks.
constexpr int32_t REFUSAL_TICKS = 125;

// The seat whose game board `b` shows: the player's own on the left; a spectator's as seated.
static int32_t seat_of(int32_t b) {
    int32_t own = online_seat();
    if (own < 0) return b;
    return b == PLAYER_LEFT ? own : 1 - own;
}

// Whether board `b` is the player's own, played here; else it is played from its stream.
static bool own_board(int32_t b) { return b == PLAYER_LEFT && online_seat() >= 0; }

static std::string live_name(int32_t seat) {
    std::string name = online_name(seat);
    return name.empty() ? std::string(seat == online_seat() ? "You" : "Opponent") : name;
}

// Plays board `b` from its stream up to the tick the stream has reached: far behind (a late
// spectator, a return), in silence but for its last ticks.
static void play_stream(int32_t b) {
    int32_t seat = seat_of(b);
    Board& board = boards[b];
    uint32_t behind = online_reached(seat) > playheads[b].ticks ? online_reached(seat) - playheads[b].ticks : 0;
    if (behind > CATCH_UP_TICKS || !playheads[b].dealt) {
        game_set_sink(board.game, nullptr);
        online_play(seat, board.game, &board.rules, &playheads[b], behind > CATCH_UP_TICKS ? behind - CATCH_UP_TICKS : 0);
        game_set_sink(board.game, race_event);
    }
    online_play(seat, board.game, &board.rules, &playheads[b], UINT32_MAX);
}

// The own board built again from its own stream, silently: after a reload, or when the board
// held more of it than the client.
static void rebuild_own() {
    Board& board = boards[PLAYER_LEFT];
    playheads[PLAYER_LEFT] = OnlinePlayhead{};
    game_set_sink(board.game, nullptr);
    online_play(online_seat(), board.game, &board.rules, &playheads[PLAYER_LEFT], UINT32_MAX);
    game_set_sink(board.game, race_event);
}

// Both boards dealt the race's game as the countdown begins (or at once, come late).
static void live_deal() {
    for (int32_t b = 0; b < PLAYERS; b++) {
        if (own_board(b)) {
            if (!playheads[b].dealt) online_deal(boards[b].game, &boards[b].rules);
            playheads[b].dealt = true;
        } else {
            play_stream(b);
        }
    }
    live_dealt = true;
    started = true;
    tell_in_play(true);
}

// One of the player's commands to the own board, kept in the stream: only while it is in play,
// and a pointer only when it moves the cursor.
static void live_give(Command command) {
    Board& board = boards[PLAYER_LEFT];
    if (online_seat() < 0 || !live_dealt || board.game->state != ST_RUNNING || !online_takes(command)) return;
    if (command.kind == CMD_POINT) {
        command.col = command.col < 0 ? 0 : command.col > BOARD_COLS - 2 ? BOARD_COLS - 2 : command.col;
        command.row = command.row < 0 ? 0 : command.row > BOARD_ROWS - 1 ? BOARD_ROWS - 1 : command.row;
        if (command.col == board.game->cursor_col && command.row == board.game->cursor_row) return;
    }
    rules_command(&board.rules, board.game, &command);
    online_command(command);
}

// What the band over board `b` says, if anything: the countdown's readiness, a player away or
// gone, a board that strayed, the refusal of the moment, the game over and the result.
static std::vector<std::string> live_band(int32_t b) {
    int32_t seat = seat_of(b);
    bool own = seat == online_seat();
    std::string who = own ? "you" : live_name(seat);
    if (online_phase() == ONLINE_ENDED) {
        std::vector<std::string> lines = strip_wrap(online_result(), 16);
        if (lines.size() > 2) lines = strip_wrap(online_result(), 30);
        if ((own || online_seat() < 0) && *display_live_escape_says()) lines.push_back(display_live_escape_says());
        return lines;
    }
    // Refused its return, the player is out of the race for good: the board's words stay.
    if (own && online_finished()) return strip_wrap(online_refusal(), 30);
    if (own && !online_is_connected() && online_away_seconds(seat) == 0) return {"no connection", "coming back"};
    if (online_away_seconds(seat) > 0)
        return {who + " dropped", "back within " + std::to_string(online_away_seconds(seat)) + " s"};
    if (online_left(seat)) return {who + " left", "the race"};
    if (online_strayed() == seat) return {own ? "your board strayed" : "this board strayed", "the board's play decides"};
    if (own && live_refusal_ticks > 0) return strip_wrap(live_refusal, 30);
    if (boards[b].game->state == ST_OVER) {
        int32_t other = 1 - seat;
        if (!online_over(other, nullptr) && online_seat() >= 0) return {"game over", "waiting for " + live_name(other)};
        return {"game over"};
    }
    return {};
}

// Before the start: over the own board its player's keys, over the other what the race waits for.
static void draw_live_panel(int32_t b) {
    std::vector<std::string> lines;
    int32_t seat = seat_of(b);
    lines.push_back(live_name(seat));
    lines.push_back("");
    if (own_board(b)) {
        for (int32_t a = 0; a < PLAYER_ACTIONS; a++) {
            std::string name = action_names[a];
            lines.push_back(name + std::string(8 - name.size(), ' ') + key_name(race_keys->keys[PLAYER_LEFT][a]) + " or " +
                            key_name(race_keys->keys[PLAYER_RIGHT][a]));
        }
        lines.push_back("");
        lines.push_back("or the first pad");
        lines.push_back("or the mouse over the board");
        lines.push_back("");
        lines.push_back("no pause in a live race");
        if (*display_live_escape_says()) lines.push_back(display_live_escape_says());
    } else {
        std::vector<std::string> said;
        OnlinePhase phase = online_phase();
        if (phase == ONLINE_REFUSED)
            said = strip_wrap(online_refusal(), 30);
        else if (!online_is_connected())
            said = {"connecting to the board"};
        else if (phase == ONLINE_ASKING)
            said = {online_seat() < 0 && online_code().empty() ? "opening the race" : "finding the race"};
        else if (online_seat() == 0) {
            said = {"waiting for someone to join", "", "send this link:"};
            for (const std::string& part : strip_wrap(online_link(live_site), 30)) said.push_back(part);
        } else {
            said = {"waiting for the race to start"};
        }
        lines.insert(lines.end(), said.begin(), said.end());
    }
    draw_race_help(screen, b == PLAYER_LEFT ? 0 : RACE_RIGHT_X, lines.data(), (int32_t)lines.size());
}

static std::string live_strip_said() {
    switch (online_phase()) {
    case ONLINE_ASKING: return online_is_connected() ? "a live race" : "connecting to the board";
    case ONLINE_WAITING: return online_seat() == 0 ? "waiting for someone to join" : "waiting for the start";
    case ONLINE_COUNTING: return "get ready: " + std::to_string(online_countdown());
    case ONLINE_ENDED: return online_result();
    case ONLINE_REFUSED: return online_refusal();
    default: return "";
    }
}

static void draw_live() {
    SDL_Surface* frame = screen;
    for (int32_t b = 0; b < PLAYERS; b++) {
        if (!live_dealt) {
            draw_live_panel(b);
            continue;
        }
        int32_t x = b == PLAYER_LEFT ? 0 : RACE_RIGHT_X;
        SDL_Surface* into = display_board_begin(x);
        if (!into) return;
        enter(b);
        screen = into;
        show_begin();
        render_frame(boards[b].game);
        std::vector<std::string> band = live_band(b);
        if (boards[b].game->state == ST_OVER && band.empty()) band.push_back("game over");
        draw_board_band(into, band.data(), (int32_t)band.size());
        if (online_countdown() > 0) draw_countdown(into, online_countdown());
        show_end();
        screen = frame;
        leave(b);
        display_board_done(x);
    }
    OnlineStripState strip;
    for (int32_t b = 0; b < PLAYERS; b++) {
        strip.names[b] = live_name(seat_of(b));
        strip.points[b] = live_dealt ? boards[b].game->score : 0;
    }
    strip.ticks = race_ticks;
    strip.spectators = online_spectators();
    strip.said = live_strip_said();
    std::string said = strip_online_points_line(&strip) + "\n" + strip_online_lead_line(&strip);
    bool changed = said != strip_said || strip_of != screen;
    if (changed) draw_online_strip(screen, FRAME_W, &strip);
    strip_said = said;
    strip_of = screen;
    SDL_Rect shown[3] = {{0, 0, FRAME_W, FRAME_H}, {RACE_RIGHT_X, 0, FRAME_W, FRAME_H}, {FRAME_W, 0, STRIP_W, FRAME_H}};
    SDL_UpdateRects(screen, changed ? 3 : 2, shown);
    display_present();
}

// One 40 ms tick of a live race: the own board's race tick when it is due, the others played
// to where their streams have got, the frame, and the transport's turn.
static void live_tick(RaceInput* input) {
    if (online_rebuild() && online_seat() >= 0) rebuild_own();
    if (!live_dealt && online_phase() >= ONLINE_COUNTING && online_phase() != ONLINE_REFUSED) live_deal();
    if (online_seat() >= 0 && live_dealt)
        for (int32_t b = 0; b < PLAYERS; b++) {
            // Either player's held key repeats on the own board, and only the first pad's.
            Action key = pad_repeat(&input->keys[b]);
            Action pad = pad_repeat(&input->pads[b]);
            if (key.kind == ACT_COMMAND) live_give(key.command);
            else if (b == PLAYER_LEFT && pad.kind == ACT_COMMAND) live_give(pad.command);
        }
    if (online_clock() && live_dealt && online_seat() >= 0) {
        Board& own = boards[PLAYER_LEFT];
        Command tick = {CMD_TICK, 0, 0};
        rules_command(&own.rules, own.game, &tick);
        playheads[PLAYER_LEFT].ticks++;
        online_ticked(own.game);
    }
    if (live_dealt)
        for (int32_t b = 0; b < PLAYERS; b++)
            if (!own_board(b)) play_stream(b);
    race_ticks = (int32_t)std::max(online_reached(0), online_reached(1));
    if (online_seat() >= 0) race_ticks = (int32_t)online_reached(online_seat());
    if (online_refusal() != live_refusal) {
        live_refusal = online_refusal();
        live_refusal_ticks = REFUSAL_TICKS;
    } else if (live_refusal_ticks > 0) {
        live_refusal_ticks--;
    }
    if (online_phase() == ONLINE_ENDED && !ended) {
        ended = true;
        printf("Race over: %s\n", online_result().c_str());
        // The race as its link, to watch again as a race played on one machine is.
        if (!online_result_link().empty())
            printf("Watch it again: %s#r=%s\n", live_site.substr(0, live_site.find('#')).c_str(), online_result_link().c_str());
        tell_in_play(false);
    }
    draw_live();
    if (online_pump) online_pump();
}

void race_run_online(const KeyTable* keys, const std::string& site) {
    race_keys = keys;
    live_site = site;
    boards_create(0);
    RaceInput input = {};
    input.pointer_board = -1;
    SDL_Event event;
    for (;;) {
        next_event(&event);
        bool pointer = event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN;
        bool second_pad = (event.type == SDL_JOYHATMOTION && event.jhat.which != 0) ||
                          (event.type == SDL_JOYAXISMOTION && event.jaxis.which != 0) ||
                          ((event.type == SDL_JOYBUTTONDOWN || event.type == SDL_JOYBUTTONUP) && event.jbutton.which != 0);
        RaceAction ra = race_action(keys, &input, &event);
        Action& a = ra.action;
        switch (a.kind) {
        case ACT_COMMAND:
            // Both players' keys and the first pad drive the own board; the mouse, over it. The
            // race's n and p do nothing: a live race is not dealt again, nor paused.
            if (ra.board >= 0 && !second_pad && (!pointer || ra.board == PLAYER_LEFT)) live_give(a.command);
            break;
        case ACT_TICK:
            live_tick(&input);
            break;
        default:
            window_key(a.kind);
            break;
        }
    }
}
