// A live race's state machine: its seats, both streams played through the rules as they come,
// the checks of order, game over and hashes, drops, forfeits, spectators and the result.
#include "board/race.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "keep/link.h"
#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

using nlohmann::json;

namespace {

// The board's own hashes kept for a client's to come, and the client's kept for the board's.
constexpr size_t HASHES_KEPT = 16;

// One seat: its player, its connection, its stream and the board's play of it.
struct Seat {
    // Set by RACE_OPEN for seat 0 and RACE_JOIN for seat 1, and never cleared: a player who drops
    // keeps the seat and takes it back by the secret's hash.
    bool taken = false;
    std::string name, secret_hash;
    std::string who;  // the connection holding it; empty while away
    bool away = false;
    int64_t away_since = 0;
    // Final once set: RACE_BACK refuses the seat from then on, take_moves takes nothing more for
    // it, and maybe_end counts it as finished.
    bool forfeited = false;
    std::vector<WireCommand> commands;
    uint32_t reached = 0;  // every command before this tick is in `commands`
    // Null until RACE_START creates it; the Race's destructor frees it.
    Game* game = nullptr;
    RulesState rules{};
    uint32_t played = 0;   // ticks the board's play has run
    size_t applied = 0;    // commands of `commands` it has applied
    bool over = false;     // its play reached its game over, after `over_tick` ticks
    uint32_t over_tick = 0;
    // Holds at most HASHES_KEPT entries, so with a hash each 25 ticks it reaches back 16 * 25 =
    // 400 ticks.
    std::deque<std::pair<uint32_t, uint32_t>> own;      // the play's hash after each 25th tick
    std::deque<std::pair<uint32_t, uint32_t>> pending;  // the client's, for ticks not played yet
    // Set at the first hash that differs, so that everyone is told once a seat; it has no part in
    // choosing the winner.
    bool strayed = false;
};

}  // namespace

// One race's whole state. After race_new only race_apply changes it, taking the time and the seed
// from the event and never from a clock here, while race_admit and race_due only read it. Phases
// go forward only: new, waiting, joined, racing, over; a race that nobody joins goes from waiting
// straight to over.
struct Race {
    std::string code;
    std::string home;
    int32_t phase = RACE_NEW;
    int64_t opened_ms = 0;
    // Stays true after the race is over, which tells a race that was played from one that expired
    // before its start.
    bool begun = false;    // the start was applied
    int64_t tick_ms = RACE_TICK_MS;
    int64_t start_ms = 0;  // the start's frame; tick 0 comes RACE_COUNTDOWN_MS later
    uint32_t seed = 0;
    Seat seats[2];
    int32_t spectators = 0;
    // False also in a race that expired before its start: that one is over but has no result.
    bool has_result = false;
    RaceResult result;
    // Seats never started hold a null game, which free ignores.
    ~Race() {
        for (Seat& s : seats) free(s.game);
    }
};

namespace {

// With the replace handler, bytes in a name that are not valid UTF-8 become the replacement
// character; the library's default would throw here.
std::string text_of(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Only queues a delivery: the caller of race_apply gets them in `out`, in the order they were
// added. `bind` carries a role just on the frames that answer an open, a join, a watch or a
// return.
void send(std::vector<RaceDelivery>* out, int32_t to, const json& frame, const std::string& who = std::string(),
          int32_t bind = RACE_ROLE_NONE, bool close = false) {
    RaceDelivery d;
    d.to = to;
    d.who = who;
    d.frame = text_of(frame);
    d.bind = bind;
    d.close = close;
    out->push_back(std::move(d));
}

// An event that names no connection has nobody to be told, so its refusal is dropped.
void refuse(std::vector<RaceDelivery>* out, const std::string& who, const std::string& said, bool close = false) {
    if (who.empty()) return;
    send(out, RACE_TO_WHO, json{{"type", "refused"}, {"said", said}}, who, RACE_ROLE_NONE, close);
}

int32_t seat_to(int32_t seat) { return seat == 0 ? RACE_TO_SEAT0 : RACE_TO_SEAT1; }

// The race's tick at `now_ms`: negative during the countdown.
int64_t tick_at(const Race* r, int64_t now_ms) {
    // Rounds down on both sides of zero, where plain division would round toward it. With tick_ms
    // 20, `since` -1 gives -((1 + 19) / 20) = -1 and -21 gives -2; a plain -1 / 20 would be 0 and
    // start the race during the countdown's last tick.
    int64_t since = now_ms - r->start_ms - RACE_COUNTDOWN_MS;
    return since >= 0 ? since / r->tick_ms : -((-since + r->tick_ms - 1) / r->tick_ms);
}

// Still true after the end, so callers that need a running race check for RACE_OVER as well.
bool started(const Race* r) { return r->begun; }

// Runs one tick of a seat's play, noting its hash at each 25th and its game over.
void play_tick(Seat* s) {
    // Game over is looked for only after a tick, so one brought on by a command is noted at the
    // tick that follows. `over_tick` counts that tick too: a game that ends in its 300th tick has
    // over_tick 300.
    Command tick = {CMD_TICK, 0, 0};
    rules_command(&s->rules, s->game, &tick);
    s->played++;
    if (!s->over && s->game->state == ST_OVER) {
        s->over = true;
        s->over_tick = s->played;
    }
    if (s->played % WIRE_HASH_TICKS == 0) {
        s->own.emplace_back(s->played, wire_state_hash(s->game));
        if (s->own.size() > HASHES_KEPT) s->own.pop_front();
    }
}

// Plays a seat's ticks up to `tick`, stopping at its game over.
void play_to(Seat* s, uint32_t tick) {
    while (s->played < tick && !s->over) play_tick(s);
}

std::string said_points(const std::string& name, int32_t by) {
    return name + " won by " + std::to_string(by) + (by == 1 ? " point." : " points.");
}

json names_of(const Race* r) { return json::array({r->seats[0].name, r->seats[1].name}); }

// Asks by phase before asking for the tick, since a joined race has no start_ms yet; it counts as
// "counting" until its start is applied.
const char* state_text(const Race* r, int64_t at_ms) {
    if (r->phase == RACE_OVER) return "over";
    if (r->phase == RACE_NEW || r->phase == RACE_WAITING) return "waiting";
    if (r->phase == RACE_JOINED || tick_at(r, at_ms) < 0) return "counting";
    return "racing";
}

// A stream's commands [from, to) packed, after the command before them.
std::string packed(const Seat& s, size_t from, size_t to) {
    char text[WIRE_TEXT_MAX + 1];
    // Commands are packed against the tick of the one before them, 0 for the stream's first;
    // take_moves hands wire_unpack the same tick for a batch that starts at the same place.
    uint32_t previous = from > 0 ? s.commands[from - 1].tick : 0;
    size_t n = wire_pack(s.commands.data() + from, (uint32_t)(to - from), previous, text);
    return std::string(text, n);
}

// The race so far, for a spectator or a player coming back: each stream whole, as one batch,
// or as an array of batches when one cannot hold it.
void so_far(const Race* r, const char* type, int64_t at_ms, const std::string& who, int32_t bind,
            std::vector<RaceDelivery>* out) {
    json streams = json::array();
    for (const Seat& s : r->seats) {
        json data;
        // Readers must take both shapes of `data`. A stream one command longer than WIRE_BATCH_MAX
        // becomes an array of two strings, the second holding one command packed after the last of
        // the first.
        if (s.commands.size() <= WIRE_BATCH_MAX) {
            data = packed(s, 0, s.commands.size());
        } else {
            data = json::array();
            for (size_t from = 0; from < s.commands.size(); from += WIRE_BATCH_MAX)
                data.push_back(packed(s, from, std::min(s.commands.size(), from + WIRE_BATCH_MAX)));
        }
        // The tick is how far the stream is settled, not its last command's: a player who did
        // nothing for a while has a `tick` well past the last command.
        streams.push_back(json{{"commands", s.commands.size()}, {"tick", s.reached}, {"data", data}});
    }
    // The countdown's negative ticks are shown as 0, as is a race without a start.
    int64_t tick = started(r) ? std::max<int64_t>(0, tick_at(r, at_ms)) : 0;
    send(out, RACE_TO_WHO,
         json{{"type", type}, {"code", r->code}, {"seed", r->seed}, {"names", names_of(r)},
              {"state", state_text(r, at_ms)}, {"tick", tick}, {"spectators", r->spectators}, {"streams", streams}},
         who, bind);
}

json result_frame(const RaceResult& x) {
    return json{{"type", "result"},
                {"points", json::array({x.points[0], x.points[1]})},
                {"winner", x.winner},
                {"said", x.said},
                {"link", x.link}};
}

// Both boards as a race's link: each the new game, then its commands and every tick, the one
// that ended first padded with ticks so that both hold the race's every tick.
std::string race_link(Race* r) {
    // The race is as long as its longer board. If one game ended after 900 ticks and the other was
    // played to 1200, both boards are written with 1200.
    uint32_t ticks = 0;
    for (Seat& s : r->seats) ticks = std::max(ticks, s.over ? s.over_tick : s.played);
    RaceReplay race = {};
    race.seed = r->seed;
    race.date = 0;
    bool ok = true;
    for (int32_t b = 0; b < 2 && ok; b++) {
        Seat& s = r->seats[b];
        Replay* replay = &race.boards[b];
        replay_begin_seeded(replay, r->seed, 0);
        ok = replay_add(replay, ReplayRecord{REC_COMMAND, CMD_NEW_GAME, 0, 0});
        size_t next = 0;
        for (uint32_t t = 0; t < ticks && ok; t++) {
            // A tick's commands go in before the tick itself, the order in which take_moves played
            // them: a command of tick 3 follows the records of ticks 0, 1 and 2.
            for (; next < s.commands.size() && s.commands[next].tick == t && ok; next++) {
                const WireCommand& c = s.commands[next];
                ok = replay_add(replay, ReplayRecord{REC_COMMAND, c.kind, c.col, c.row});
            }
            ok = ok && replay_add(replay, ReplayRecord{REC_TICK, 0, 0, 0});
        }
        // The padding is played too, so that the replay's points are its last tick's.
        while (s.played < ticks) {
            // Goes to the rules directly instead of through play_tick, so over_tick and the kept
            // hashes stay as the race left them.
            Command tick = {CMD_TICK, 0, 0};
            rules_command(&s.rules, s.game, &tick);
            s.played++;
        }
        replay->ticks = (int32_t)ticks;
        replay->points = s.game->score;
    }
    std::string link;
    char* text = nullptr;
    size_t length = 0;
    // A replay that could not be built or encoded, or a link longer than LINK_MAX, gives an empty
    // link; the race still ends with its result.
    if (ok && link_encode_race(&race, &text, &length) && length <= LINK_MAX) link.assign(text, length);
    free(text);
    race_replay_free(&race);
    return link;
}

// Ends the race once each seat's game is over or forfeited.
void maybe_end(Race* r, int64_t at_ms, std::vector<RaceDelivery>* out, bool anyway = false) {
    // Keeps the end to one time: later calls leave the result alone and send nothing. With
    // `anyway`, as when the race has run too long, unfinished games are scored as they stand.
    if (r->phase == RACE_OVER) return;
    for (const Seat& s : r->seats)
        if (!anyway && !s.over && !s.forfeited) return;
    RaceResult& x = r->result;
    x.at_ms = at_ms;
    x.seed = r->seed;
    for (int32_t b = 0; b < 2; b++) {
        x.names[b] = r->seats[b].name;
        // Read before race_link below, which plays on the board that stopped earlier.
        x.points[b] = r->seats[b].game ? r->seats[b].game->score : 0;
    }
    const Seat &a = r->seats[0], &b = r->seats[1];
    // Leaving is judged before points: a player who left with 900 points loses to one who stayed
    // with 300. A winner of -1 means there is none, whether by a draw or because both left.
    if (a.forfeited && b.forfeited) {
        x.winner = -1;
        x.said = "Both players left the race.";
    } else if (a.forfeited || b.forfeited) {
        int32_t left = a.forfeited ? 0 : 1;
        x.winner = 1 - left;
        x.said = r->seats[left].name + " left the race: " + r->seats[x.winner].name + " won.";
    } else if (x.points[0] == x.points[1]) {
        x.winner = -1;
        x.said = "A draw.";
    } else {
        x.winner = x.points[0] > x.points[1] ? 0 : 1;
        x.said = said_points(r->seats[x.winner].name, std::abs(x.points[0] - x.points[1]));
    }
    // Must come before result_frame, which copies the link into the frame.
    x.link = race_link(r);
    r->phase = RACE_OVER;
    r->has_result = true;
    send(out, RACE_TO_ALL, result_frame(x));
}

// Compares a client's hash of `tick` with the board's play, once both are known.
void compare(Race* r, int32_t seat, uint32_t tick, uint32_t theirs, std::vector<RaceDelivery>* out) {
    Seat& s = r->seats[seat];
    uint32_t ours = 0;
    bool known = false;
    // The play stops at game over, so its last state stands for every later tick: with over_tick
    // 310, a client's hash of tick 325 is held against the state after 310.
    if (s.over && tick >= s.over_tick) {
        ours = wire_state_hash(s.game);
        known = true;
    }
    for (auto& h : s.own)
        if (h.first == tick) {
            ours = h.second;
            known = true;
        }
    // A tick whose hash is no longer in `own` cannot be compared and is passed over, as is
    // everything after the first difference.
    if (!known || ours == theirs || s.strayed) return;
    s.strayed = true;
    send(out, RACE_TO_ALL,
         json{{"type", "strayed"},
              {"seat", seat},
              {"tick", tick},
              {"said", s.name + "'s board went another way than the board's play of it: the board's play decides."}});
}

// Compares the client's hashes whose ticks the play has now reached.
void compare_pending(Race* r, int32_t seat, std::vector<RaceDelivery>* out) {
    Seat& s = r->seats[seat];
    // Stops at the first hash still ahead of the play. After a game over the rest are compared
    // too, since the play will not advance to reach them.
    while (!s.pending.empty() && (s.pending.front().first <= s.played || s.over)) {
        // A copy, since pop_front destroys the entry before compare reads it.
        auto h = s.pending.front();
        s.pending.pop_front();
        compare(r, seat, h.first, h.second, out);
    }
}

// Keeps e.seat within `seats`: any value but 0 and 1 fails, so callers must ask this before using
// it as an index.
bool seat_event(const Race* r, const RaceEvent& e) {
    return e.seat == 0 || (e.seat == 1 && r->seats[1].taken);
}

// Takes a batch in three steps: check it, play it, then acknowledge and relay it. Nothing in the
// race changes until the last check has passed, so a refused batch leaves the seat as it was and
// can be sent again.
void take_moves(Race* r, const RaceEvent& e, std::vector<RaceDelivery>* out) {
    if (!started(r) || r->phase == RACE_OVER || !seat_event(r, e)) {
        refuse(out, e.who, r->phase == RACE_OVER ? "This race is over." : "This race has not started.");
        return;
    }
    Seat& s = r->seats[e.seat];
    // A seat that came back elsewhere has a new `who`; batches still arriving from the old
    // connection end here, and that connection is closed.
    if (e.who != s.who) {
        refuse(out, e.who, "This connection no longer holds its seat.", true);
        return;
    }
    if (s.forfeited) {
        refuse(out, e.who, "You left this race: it went on without you.");
        return;
    }
    size_t held = s.commands.size();
    // A batch may overlap what is held but may not leave a gap. With 10 held, `from` 12 is
    // refused, while `from` 8 with 5 commands repeats two and brings three new ones.
    if (e.from > held) {
        refuse(out, e.who, "These commands come out of order: the board holds " + std::to_string(held) +
                               " of them, and these come after more.");
        return;
    }
    // An equal tick passes, so a resend of the last batch is taken without harm.
    if (e.tick < s.reached) {
        refuse(out, e.who, "These commands come out of order: the board's play of them has passed tick " +
                               std::to_string(e.tick) + ".");
        return;
    }
    if (e.tick > RACE_TICKS_MAX) {
        refuse(out, e.who, "This race has run longer than a race's link holds.");
        return;
    }
    WireCommand got[WIRE_BATCH_MAX];
    uint32_t count = 0;
    const char* why = nullptr;
    // The check of `from` against `held` above keeps this index in range.
    uint32_t previous = e.from > 0 ? s.commands[e.from - 1].tick : 0;
    if (!wire_unpack(e.data.data(), e.data.size(), previous, e.tick, got, &count, &why)) {
        refuse(out, e.who, std::string("The board can't take this batch: ") + why + ".");
        return;
    }
    // A resend after a return repeats what the board holds: those must be the same commands.
    size_t repeated = std::min<size_t>(count, held - e.from);
    for (size_t i = 0; i < repeated; i++) {
        const WireCommand &a = got[i], &b = s.commands[e.from + i];
        if (a.tick != b.tick || a.kind != b.kind || a.col != b.col || a.row != b.row) {
            refuse(out, e.who, "These commands are not the ones the board holds for this game.");
            return;
        }
    }
    // The play has already run the ticks before `reached`, and a command cannot be put in behind
    // it. With `reached` 50, ticks 0 to 49 have run: a new command at 50 is still in time, one at
    // 49 is not.
    if (repeated < count && got[repeated].tick < s.reached) {
        refuse(out, e.who, "These commands come out of order: they come before the tick the game had reached.");
        return;
    }
    if (held + (count - repeated) > RACE_COMMANDS_MAX) {
        refuse(out, e.who, "This game holds as many commands as a race's link can.");
        return;
    }
    // Played as they come: a command after the play's game over is not taken, nor what follows.
    size_t first_new = held;
    bool refused_after_over = false;
    for (size_t i = repeated; i < count; i++) {
        // Runs the ticks before the command's own first, because only then is it known whether the
        // game was still on when the command came.
        play_to(&s, got[i].tick);
        if (s.over) {
            refused_after_over = true;
            break;
        }
        s.commands.push_back(got[i]);
        Command c = {got[i].kind, got[i].col, got[i].row};
        rules_command(&s.rules, s.game, &c);
        s.applied++;
    }
    if (!refused_after_over) {
        // Plays the ticks after the last command as well. The client vouches that no command
        // before e.tick is still to come, so the board can go that far and no farther.
        s.reached = e.tick;
        play_to(&s, e.tick);
    } else {
        s.reached = std::max(s.reached, s.over_tick);
    }
    // Counts every command held, not this batch's, so it is also the largest `from` the next batch
    // may have.
    send(out, seat_to(e.seat), json{{"type", "ack"}, {"commands", s.commands.size()}, {"tick", s.reached}});
    if (refused_after_over) refuse(out, e.who, "This game is over: the board takes no more of its commands.");
    // Relayed as taken: what was new of it, packed after the command before it.
    if (s.commands.size() > first_new || !refused_after_over) {
        // A batch without commands is relayed too, since its tick shows how far this seat has
        // come. Repeats are left out: with 10 held and 5 sent from 8, the others get three
        // commands from 10.
        json moves = {{"type", "moves"}, {"seat", e.seat}, {"from", first_new}, {"tick", s.reached},
                      {"data", packed(s, first_new, s.commands.size())}};
        send(out, seat_to(1 - e.seat), moves);
        send(out, RACE_TO_SPECTATORS, moves);
    }
    // Only now has the play advanced, so hashes that came ahead of their moves can be compared.
    compare_pending(r, e.seat, out);
}

}  // namespace

Race* race_new(const std::string& code) {
    Race* r = new Race;
    r->code = code;
    return r;
}

// The destructor frees both seats' games with it.
void race_free(Race* race) { delete race; }

// Tells each seat whose play reached its game over since the last event, once.
static void tell_overs(Race* r, bool before[2], std::vector<RaceDelivery>* out) {
    for (int32_t b = 0; b < 2; b++) {
        const Seat& s = r->seats[b];
        // `before` is the state race_apply copied before handling the event; the difference
        // between the two is what makes the notice come once.
        if (!before[b] && s.over)
            send(out, RACE_TO_ALL,
                 json{{"type", "over"}, {"seat", b}, {"points", s.game->score}, {"tick", s.over_tick}});
    }
}

// Applies one event and adds what is to be sent to `out`. Moves and hashes leave the switch by
// `break`, to reach the game-over notices and the end check below it; the other kinds return from
// their case, and a forfeit or an expiry calls maybe_end itself.
void race_apply(Race* r, const RaceEvent& e, std::vector<RaceDelivery>* out) {
    bool over_before[2] = {r->seats[0].over, r->seats[1].over};
    switch (e.kind) {
        case RACE_OPEN: {
            if (r->phase != RACE_NEW) {
                refuse(out, e.who, "A race of this code is already open; try again.", true);
                return;
            }
            Seat& s = r->seats[0];
            s.taken = true;
            s.name = e.name;
            s.secret_hash = e.secret_hash;
            s.who = e.who;
            // The race's home is the board the opener is connected to, taken from the front of the
            // connection's name; it does not change if the opener returns through another.
            r->home = race_board_of(e.who);
            r->opened_ms = e.at_ms;
            r->phase = RACE_WAITING;
            send(out, RACE_TO_WHO, json{{"type", "opened"}, {"code", r->code}, {"seat", 0}}, e.who, RACE_ROLE_SEAT0);
            return;
        }
        case RACE_JOIN: {
            if (r->phase != RACE_WAITING) {
                refuse(out, e.who,
                       r->phase == RACE_NEW ? "There is no such race." : "This race already has both its players.",
                       true);
                return;
            }
            Seat& s = r->seats[1];
            s.taken = true;
            s.name = e.name;
            s.secret_hash = e.secret_hash;
            s.who = e.who;
            r->phase = RACE_JOINED;
            send(out, RACE_TO_WHO, json{{"type", "joined"}, {"code", r->code}, {"seat", 1}}, e.who, RACE_ROLE_SEAT1);
            return;
        }
        case RACE_START: {
            // race_due offers a start at every call until one is applied; those that come after
            // the first must not deal the games again.
            if (r->phase != RACE_JOINED) return;
            r->seed = e.seed;
            r->start_ms = e.at_ms;
            r->tick_ms = e.tick_ms;
            for (Seat& s : r->seats) {
                // Both seats get the same seed and the same first command, so they start from the
                // same deal.
                s.rules = rules_seeded(e.seed);
                s.game = game_create();
                // take_moves and race_link use the game without a null check, so a started race
                // must have both.
                if (!s.game) abort();
                Command deal = {CMD_NEW_GAME, 0, 0};
                rules_command(&s.rules, s.game, &deal);
            }
            r->phase = RACE_RACING;
            r->begun = true;
            send(out, RACE_TO_ALL,
                 json{{"type", "start"}, {"seed", e.seed}, {"names", names_of(r)}, {"countdown_ms", RACE_COUNTDOWN_MS},
                      {"tick_ms", e.tick_ms}});
            return;
        }
        case RACE_WATCH: {
            if (r->phase == RACE_NEW) {
                refuse(out, e.who, "There is no such race.", true);
                return;
            }
            if (r->spectators >= RACE_SPECTATORS_MAX) {
                refuse(out, e.who, "This race has as many watching as it can take.", true);
                return;
            }
            // Counted before so_far, so that the newcomer's own frame includes them.
            r->spectators++;
            so_far(r, "watching", e.at_ms, e.who, RACE_ROLE_SPECTATOR, out);
            // A finished race can still be watched: the streams come first, then the result that
            // was sent to the others earlier.
            if (r->has_result) send(out, RACE_TO_WHO, result_frame(r->result), e.who);
            send(out, RACE_TO_ALL, json{{"type", "spectators"}, {"count", r->spectators}});
            return;
        }
        case RACE_UNWATCH: {
            if (r->spectators == 0) return;
            r->spectators--;
            send(out, RACE_TO_ALL, json{{"type", "spectators"}, {"count", r->spectators}});
            return;
        }
        case RACE_MOVES:
            take_moves(r, e, out);
            break;
        case RACE_HASH: {
            // Dropped without a word, unlike moves: a hash that arrives after the end or from a
            // replaced connection changes nothing.
            if (!started(r) || r->phase == RACE_OVER || !seat_event(r, e) || e.who != r->seats[e.seat].who) return;
            if (e.tick == 0 || e.tick % WIRE_HASH_TICKS != 0) {
                refuse(out, e.who, "A hash is of a tick that is a multiple of 25.");
                return;
            }
            Seat& s = r->seats[e.seat];
            // With the play at tick 60, a hash of 50 is compared at once and one of 75 waits for
            // the moves that take the play there. Past HASHES_KEPT waiting, the oldest is given
            // up.
            if (e.tick <= s.played || s.over) {
                compare(r, e.seat, e.tick, e.hash, out);
            } else {
                s.pending.emplace_back(e.tick, e.hash);
                if (s.pending.size() > HASHES_KEPT) s.pending.pop_front();
            }
            break;
        }
        case RACE_DROP: {
            if (e.seat < 0 || e.seat > 1 || !r->seats[e.seat].taken || r->phase == RACE_OVER) return;
            Seat& s = r->seats[e.seat];
            if (s.away || s.who != e.who) return;  // an old connection of a seat that came back since
            // The seat stays taken with nobody holding it, and race_due measures the absence from
            // away_since. Before anyone has joined, the opener's absence closes the race instead
            // of forfeiting the seat.
            s.who.clear();
            s.away = true;
            s.away_since = e.at_ms;
            if (!s.forfeited && !s.over)
                send(out, RACE_TO_ALL, json{{"type", "dropped"}, {"seat", e.seat}, {"ms", RACE_AWAY_MS}});
            return;
        }
        case RACE_BACK: {
            // The range is checked before the index is used. An empty hash never matches, not even
            // a seat that was taken with an empty one.
            if (e.seat < 0 || e.seat > 1 || !r->seats[e.seat].taken || e.secret_hash.empty() ||
                r->seats[e.seat].secret_hash != e.secret_hash) {
                refuse(out, e.who, "This is not a seat of this race.", true);
                return;
            }
            Seat& s = r->seats[e.seat];
            if (s.forfeited) {
                refuse(out, e.who, "You left this race more than 20 seconds ago: it went on without you.", true);
                return;
            }
            // The newest connection wins. The old one is closed, and the drop that follows from it
            // is ignored because `who` no longer names it.
            if (!s.who.empty() && s.who != e.who)
                refuse(out, s.who, "This seat came back on another connection.", true);
            s.who = e.who;
            so_far(r, "back", e.at_ms, e.who, e.seat == 0 ? RACE_ROLE_SEAT0 : RACE_ROLE_SEAT1, out);
            if (r->has_result) send(out, RACE_TO_WHO, result_frame(r->result), e.who);
            // Announced only after an announced absence or a drop; moving from one live connection
            // to another is not.
            if (s.away) {
                s.away = false;
                send(out, RACE_TO_ALL, json{{"type", "returned"}, {"seat", e.seat}});
            }
            return;
        }
        case RACE_FORFEIT: {
            if (!started(r) || r->phase == RACE_OVER || e.seat < 0 || e.seat > 1) return;
            Seat& s = r->seats[e.seat];
            // A finished game cannot be forfeited: its points stand even if its player goes away.
            if (s.forfeited || s.over) return;
            s.forfeited = true;
            // Someone can still be connected here, since race_due also forfeits a seat whose
            // stream has fallen too far behind.
            if (!s.who.empty()) refuse(out, s.who, "You were away too long: you left the race.", true);
            send(out, RACE_TO_ALL, json{{"type", "forfeit"}, {"seat", e.seat}, {"said", s.name + " left the race."}});
            // Ends the race if the other seat is over or forfeited; otherwise that player plays on
            // alone.
            maybe_end(r, e.at_ms, out);
            return;
        }
        case RACE_EXPIRE: {
            if (r->phase == RACE_OVER || r->phase == RACE_NEW) return;
            // A race under way ends with a result from the points so far; one still waiting is
            // closed without a result, and its connections with it.
            if (started(r)) {
                maybe_end(r, e.at_ms, out, true);
                return;
            }
            r->phase = RACE_OVER;
            send(out, RACE_TO_ALL,
                 json{{"type", "refused"},
                      {"said", r->seats[0].away ? "The player who opened this race left it before anyone joined."
                                                : "No one joined this race within 10 minutes: it is closed."}},
                 std::string(), RACE_ROLE_NONE, true);
            return;
        }
        default:
            return;
    }
    // The notices go before the end, so that a seat's "over" reaches everyone ahead of the
    // "result" it may bring.
    tell_overs(r, over_before, out);
    maybe_end(r, e.at_ms, out);
}

// Checks moves and hashes against the clock without changing the race, so a client cannot play
// ahead of time. At tick 100, anything up to 100 + RACE_SLACK_TICKS passes; other kinds of event
// always do.
bool race_admit(const Race* r, const RaceEvent& e, int64_t now_ms, std::string* said) {
    if (e.kind != RACE_MOVES && e.kind != RACE_HASH) return true;
    if (!started(r)) {
        *said = "This race has not started.";
        return false;
    }
    if ((int64_t)e.tick > tick_at(r, now_ms) + RACE_SLACK_TICKS) {
        *said = "These commands come before their time.";
        return false;
    }
    return true;
}

// Only proposes events: nothing changes until they are given to race_apply, and until then the
// next call proposes them again.
void race_due(const Race* r, int64_t now_ms, uint32_t fresh_seed, std::vector<RaceEvent>* out) {
    RaceEvent e;
    e.code = r->code;
    e.at_ms = now_ms;
    const Seat& opener = r->seats[0];
    // Two ways to close an unjoined race: it has been open too long, or its opener has been away
    // too long.
    if (r->phase == RACE_WAITING && (now_ms - r->opened_ms >= RACE_UNJOINED_MS ||
                                     (opener.away && now_ms - opener.away_since >= RACE_AWAY_MS))) {
        e.kind = RACE_EXPIRE;
        out->push_back(e);
    } else if (r->phase == RACE_JOINED) {
        e.kind = RACE_START;
        e.seed = fresh_seed;
        out->push_back(e);
    } else if (r->phase == RACE_RACING) {
        int64_t tick = tick_at(r, now_ms);
        if (tick > (int64_t)RACE_TICKS_MAX) {
            e.kind = RACE_EXPIRE;
            out->push_back(e);
            return;
        }
        for (int32_t b = 0; b < 2; b++) {
            const Seat& s = r->seats[b];
            if (s.forfeited || s.over) continue;
            // For a player who dropped before the start, the time away counts from the start: away
            // since 1000 with a start at 9000 counts from 9000.
            bool gone = s.away && now_ms - std::max(s.away_since, r->start_ms) >= RACE_AWAY_MS;
            // Catches a player who is connected but sends nothing, by turning the time allowed
            // away into ticks at this race's pace: 20000 ms at 20 ms a tick would be 1000 ticks.
            // During the countdown `tick` is negative, so nobody is behind.
            bool behind = tick - (int64_t)s.reached > RACE_AWAY_MS / r->tick_ms;
            if (gone || behind) {
                e.kind = RACE_FORFEIT;
                e.seat = b;
                out->push_back(e);
            }
        }
    }
}

int32_t race_phase(const Race* race) { return race->phase; }

// Empty until the race is opened.
std::string race_home(const Race* race) { return race->home; }

int32_t race_spectators(const Race* race) { return race->spectators; }

// Gives -1 when neither seat matches; if both were taken with the same hash, seat 0 is found
// first.
int32_t race_seat_of(const Race* race, const std::string& secret_hash) {
    for (int32_t b = 0; b < 2; b++)
        if (race->seats[b].taken && !secret_hash.empty() && race->seats[b].secret_hash == secret_hash) return b;
    return -1;
}

// Points into the race, so it must not be used after race_free.
const RaceResult* race_result(const Race* race) { return race->has_result ? &race->result : nullptr; }

std::string race_who(const std::string& board, uint64_t number) { return board + "/" + std::to_string(number); }

// Undoes race_who: "b1/42" gives "b1". Without a slash, find gives npos and the whole text comes
// back.
std::string race_board_of(const std::string& who) { return who.substr(0, who.find('/')); }

// Short keys: a line on the bus costs its bytes on every board.
std::string race_event_text(const RaceEvent& e) {
    // Fields that are empty or do not belong to the kind are left out, and race_event_read leaves
    // those at their defaults; a key changed here must change there too.
    json j = {{"k", e.kind}, {"c", e.code}, {"at", e.at_ms}};
    if (!e.who.empty()) j["w"] = e.who;
    if (e.seat >= 0) j["s"] = e.seat;
    if (!e.name.empty()) j["n"] = e.name;
    if (!e.secret_hash.empty()) j["h"] = e.secret_hash;
    if (e.kind == RACE_START) {
        j["seed"] = e.seed;
        j["tm"] = e.tick_ms;
    }
    if (e.kind == RACE_MOVES) {
        j["f"] = e.from;
        j["d"] = e.data;
    }
    if (e.kind == RACE_MOVES || e.kind == RACE_HASH) j["t"] = e.tick;
    if (e.kind == RACE_HASH) j["x"] = e.hash;
    return text_of(j);
}

bool race_event_read(const std::string& text, RaceEvent* out) {
    // Parsing without exceptions: text that is not JSON comes back as discarded.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    // A missing key is no error and keeps the default; a key of the wrong type fails the whole
    // event.
    auto text_at = [&](const char* k, std::string* v) {
        if (!j.contains(k)) return true;
        if (!j[k].is_string()) return false;
        *v = j[k].get<std::string>();
        return true;
    };
    auto number_at = [&](const char* k, auto* v, int64_t low, int64_t high) {
        if (!j.contains(k)) return true;
        if (!j[k].is_number_integer()) return false;
        int64_t n = j[k].get<int64_t>();
        // Checked before the cast below, so that narrowing to the field's type cannot change the
        // number.
        if (n < low || n > high) return false;
        *v = (std::remove_pointer_t<decltype(v)>)n;
        return true;
    };
    // Filled apart from `out`, which stays untouched unless every field was good.
    RaceEvent e;
    int64_t kind = -1;
    // Only the kind and the code are required. The range relies on RACE_OPEN and RACE_EXPIRE being
    // the first and last kinds, so a kind added outside them would be turned away.
    if (!j.contains("k") || !j.contains("c") || !number_at("k", &kind, RACE_OPEN, RACE_EXPIRE)) return false;
    e.kind = (int32_t)kind;
    // The tick length must be at least 1, since tick_at and race_due divide by it.
    if (!text_at("c", &e.code) || !text_at("w", &e.who) || !text_at("n", &e.name) || !text_at("h", &e.secret_hash) ||
        !text_at("d", &e.data) || !number_at("at", &e.at_ms, INT64_MIN, INT64_MAX) ||
        !number_at("s", &e.seat, 0, 1) || !number_at("seed", &e.seed, 0, UINT32_MAX) ||
        !number_at("f", &e.from, 0, UINT32_MAX) || !number_at("t", &e.tick, 0, UINT32_MAX) ||
        !number_at("x", &e.hash, 0, UINT32_MAX) || !number_at("tm", &e.tick_ms, 1, RACE_TICK_MS))
        return false;
    *out = std::move(e);
    return true;
}
