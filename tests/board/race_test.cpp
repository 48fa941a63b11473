// The live race's state machine, fed events as the bus would: whole races played through the
// rules on both sides, the refusals, drops, returns and forfeits, late spectators, and the same
// state on a second board that hears the same events as lines of text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "board/race.h"
#include "keep/link.h"
#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

using nlohmann::json;

namespace {

constexpr int64_t T0 = 1798804800000;  // the wall clock when the race opens
constexpr uint32_t SEED = 4242;

// A client's side of one seat: its own game, played at once, and its stream as it sends it.
struct Player {
    Game* game = nullptr;
    RulesState rules{};
    uint64_t pick;
    std::vector<WireCommand> stream;
    size_t sent = 0;
    uint32_t tick = 0;  // ticks run
    uint32_t over_at = 0;  // the tick its game ended after

    explicit Player(uint64_t p) : pick(p) {
        rules = rules_seeded(SEED);
        game = game_create();
        Command deal = {CMD_NEW_GAME, 0, 0};
        rules_command(&rules, game, &deal);
    }
    ~Player() { free(game); }

    uint32_t next() {
        pick = pick * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(pick >> 33);
    }

    // One tick of play, a command before it now and then.
    void step() {
        if (game->state != ST_OVER) {
            uint32_t c = next() % 100;
            static const uint8_t kinds[] = {CMD_LEFT, CMD_RIGHT, CMD_UP, CMD_DOWN, CMD_SWAP, CMD_SWAP, CMD_POINT};
            if (c < 20) {
                WireCommand w = {tick, kinds[c % 7], 0, 0};
                if (w.kind == CMD_POINT) {
                    w.col = (uint8_t)(next() % BOARD_COLS);
                    w.row = (uint8_t)(next() % BOARD_ROWS);
                }
                stream.push_back(w);
                Command cmd = {w.kind, w.col, w.row};
                rules_command(&rules, game, &cmd);
            }
        }
        Command t = {CMD_TICK, 0, 0};
        bool was_over = over();
        rules_command(&rules, game, &t);
        tick++;
        if (!was_over && over()) over_at = tick;
    }

    bool over() const { return game->state == ST_OVER; }

    // The batch since the last one, from `from` on.
    RaceEvent batch(const std::string& who, int32_t seat, size_t from) {
        char text[WIRE_TEXT_MAX + 1];
        uint32_t previous = from > 0 ? stream[from - 1].tick : 0;
        size_t n = wire_pack(stream.data() + from, (uint32_t)(stream.size() - from), previous, text);
        RaceEvent e;
        e.kind = RACE_MOVES;
        e.who = who;
        e.seat = seat;
        e.from = (uint32_t)from;
        e.tick = tick;
        e.data.assign(text, n);
        sent = stream.size();
        return e;
    }
};

// A race fed events, and a second board's copy fed the same events through their text.
struct Fixture {
    Race* race = race_new("BCDFGH");
    Race* copy = race_new("BCDFGH");
    std::vector<RaceDelivery> out;
    std::vector<std::string> lines;
    int64_t now = T0;

    ~Fixture() {
        race_free(race);
        race_free(copy);
    }

    std::vector<RaceDelivery> apply(RaceEvent e) {
        e.code = "BCDFGH";
        if (e.at_ms == 0) e.at_ms = now;
        std::vector<RaceDelivery> got, copied;
        race_apply(race, e, &got);
        RaceEvent read;
        std::string line = race_event_text(e);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_TRUE(race_event_read(line, &read)) << line;
        race_apply(copy, read, &copied);
        EXPECT_EQ(got.size(), copied.size());
        for (size_t i = 0; i < got.size() && i < copied.size(); i++) EXPECT_EQ(got[i].frame, copied[i].frame);
        out.insert(out.end(), got.begin(), got.end());
        return got;
    }

    // The clock's due events, applied.
    std::vector<RaceDelivery> clock() {
        std::vector<RaceEvent> due;
        race_due(race, now, SEED, &due);
        std::vector<RaceDelivery> got;
        for (auto& e : due) {
            auto d = apply(e);
            got.insert(got.end(), d.begin(), d.end());
        }
        return got;
    }

    void open_and_join() {
        RaceEvent open;
        open.kind = RACE_OPEN;
        open.who = "home/1";
        open.name = "ann";
        open.secret_hash = "a0";
        apply(open);
        RaceEvent join;
        join.kind = RACE_JOIN;
        join.who = "other/7";
        join.name = "bob";
        join.secret_hash = "b1";
        apply(join);
        now += 5;
        clock();
        now += RACE_COUNTDOWN_MS;
    }
};

std::vector<json> frames(const std::vector<RaceDelivery>& d, const char* type) {
    std::vector<json> found;
    for (auto& x : d) {
        json j = json::parse(x.frame);
        if (j["type"] == type) found.push_back(j);
    }
    return found;
}

std::string said(const std::vector<RaceDelivery>& d) {
    auto r = frames(d, "refused");
    return r.empty() ? std::string() : r.back()["said"].get<std::string>();
}

const char* WHO[2] = {"home/1", "other/7"};

// Both players play 3 ticks a batch, each a hash every 25 ticks, until both games are over.
void race_to_end(Fixture& f, Player* p[2]) {
    while (!p[0]->over() || !p[1]->over()) {
        for (int32_t s = 0; s < 2; s++) {
            for (int i = 0; i < 3; i++) {
                p[s]->step();
                if (p[s]->tick % WIRE_HASH_TICKS == 0) {
                    RaceEvent h;
                    h.kind = RACE_HASH;
                    h.who = WHO[s];
                    h.seat = s;
                    h.tick = p[s]->tick;
                    h.hash = wire_state_hash(p[s]->game);
                    f.apply(h);
                }
            }
            if (race_phase(f.race) == RACE_OVER) return;
            RaceEvent b = p[s]->batch(WHO[s], s, p[s]->sent);
            std::string why;
            ASSERT_TRUE(race_admit(f.race, b, f.now, &why)) << why;
            f.apply(b);
        }
        f.now += 3 * RACE_TICK_MS;
    }
}

// One player alone plays on to its game over, a batch every 3 ticks.
void play_out(Fixture& f, Player& p, int32_t seat) {
    while (!p.over()) {
        for (int i = 0; i < 3; i++) p.step();
        f.now = T0 + 5 + RACE_COUNTDOWN_MS + p.tick * RACE_TICK_MS;
        f.apply(p.batch(WHO[seat], seat, p.sent));
    }
}

TEST(Race, WholeRaceDecidedByTheBoardsPlayAndKeptAsALink) {
    Fixture f;
    f.open_and_join();
    auto start = frames(f.out, "start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["names"], json::array({"ann", "bob"}));
    EXPECT_EQ(start[0]["countdown_ms"], 3000);
    Player a(1), b(2);
    Player* p[2] = {&a, &b};
    race_to_end(f, p);
    auto overs = frames(f.out, "over");
    ASSERT_EQ(overs.size(), 2u);
    EXPECT_TRUE(frames(f.out, "strayed").empty());
    EXPECT_TRUE(frames(f.out, "refused").empty()) << said(f.out);
    auto result = frames(f.out, "result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["points"], json::array({a.game->score, b.game->score}));
    int32_t by = std::abs(a.game->score - b.game->score);
    std::string words = by == 0 ? "A draw."
                                : std::string(a.game->score > b.game->score ? "ann" : "bob") + " won by " +
                                      std::to_string(by) + (by == 1 ? " point." : " points.");
    EXPECT_EQ(result[0]["said"], words);
    EXPECT_EQ(result[0]["winner"], by == 0 ? -1 : a.game->score > b.game->score ? 0 : 1);
    // The link holds both games, the shorter padded to the race's ticks, each ending on its points.
    std::string link = result[0]["link"];
    RaceReplay replay = {};
    char why[160];
    ASSERT_TRUE(link_decode_race(link.data(), link.size(), &replay, why, sizeof why)) << why;
    EXPECT_EQ(replay.seed, SEED);
    EXPECT_EQ(replay.boards[0].ticks, replay.boards[1].ticks);
    EXPECT_EQ((uint32_t)replay.boards[0].ticks, std::max(a.over_at, b.over_at));
    EXPECT_EQ(replay.boards[0].points, a.game->score);
    EXPECT_EQ(replay.boards[1].points, b.game->score);
    race_replay_free(&replay);
    const RaceResult* kept = race_result(f.race);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->names[1], "bob");
    EXPECT_EQ(kept->link, link);
    EXPECT_EQ(race_home(f.race), "home");
    // Every batch was acknowledged to its own seat only, and relayed to the other.
    for (auto& d : f.out) {
        json j = json::parse(d.frame);
        if (j["type"] == "ack") {
            EXPECT_TRUE(d.to == RACE_TO_SEAT0 || d.to == RACE_TO_SEAT1);
        } else if (j["type"] == "moves") {
            EXPECT_TRUE(d.to == RACE_TO_SPECTATORS || d.to == (j["seat"] == 0 ? RACE_TO_SEAT1 : RACE_TO_SEAT0));
        }
    }
}

TEST(Race, StrayedStreamIsToldOnceAndTheBoardsPlayDecides) {
    Fixture f;
    f.open_and_join();
    Player a(3), b(4);
    // ann's client says another hash at tick 25: its board went its own way.
    for (int i = 0; i < 27; i++) a.step();
    RaceEvent h;
    h.kind = RACE_HASH;
    h.who = WHO[0];
    h.seat = 0;
    h.tick = 25;
    h.hash = 12345;
    f.apply(h);  // before the batch that reaches it: kept until the play gets there
    EXPECT_TRUE(frames(f.out, "strayed").empty());
    f.now += 30 * RACE_TICK_MS;
    f.apply(a.batch(WHO[0], 0, 0));
    auto strayed = frames(f.out, "strayed");
    ASSERT_EQ(strayed.size(), 1u);
    EXPECT_EQ(strayed[0]["seat"], 0);
    EXPECT_EQ(strayed[0]["tick"], 25);
    h.tick = 50;
    for (int i = 0; i < 30; i++) a.step();
    f.now += 30 * RACE_TICK_MS;
    f.apply(a.batch(WHO[0], 0, a.sent));
    f.apply(h);
    EXPECT_EQ(frames(f.out, "strayed").size(), 1u);
    // bob's true hash is no stray.
    for (int i = 0; i < 25; i++) b.step();
    f.apply(b.batch(WHO[1], 1, 0));
    h.who = WHO[1];
    h.seat = 1;
    h.tick = 25;
    h.hash = wire_state_hash(b.game);
    f.apply(h);
    EXPECT_EQ(frames(f.out, "strayed").size(), 1u);
}

TEST(Race, BatchesOutOfOrderAheadOfTimeOrAfterGameOverAreRefused) {
    Fixture f;
    f.open_and_join();
    Player a(5);
    for (int i = 0; i < 30; i++) a.step();
    ASSERT_GE(a.stream.size(), 2u);
    RaceEvent first = a.batch(WHO[0], 0, 0);
    // Ahead of its time: 30 ticks of commands with the clock at tick 0 are within the slack, 60 more are not.
    std::string why;
    EXPECT_TRUE(race_admit(f.race, first, f.now, &why));
    RaceEvent early = first;
    early.tick = 30 + RACE_SLACK_TICKS + 1;
    EXPECT_FALSE(race_admit(f.race, early, f.now, &why));
    EXPECT_EQ(why, "These commands come before their time.");
    f.now += 30 * RACE_TICK_MS;
    f.apply(first);
    uint32_t held = (uint32_t)a.stream.size();
    struct Case {
        const char* what;
        uint32_t from;
        uint32_t tick;
        std::string data;
        const char* starts;
    } cases[] = {
        {"a batch past what the board holds", held + 1, 40, "", "These commands come out of order"},
        {"a tick that goes back", held, 20, "", "These commands come out of order"},
        {"text that is no batch", held, 40, "!!", "The board can't take this batch"},
        {"a changed resend", 0, 40, "", "These commands are not the ones"},
    };
    for (auto& c : cases) {
        RaceEvent e;
        e.kind = RACE_MOVES;
        e.who = WHO[0];
        e.seat = 0;
        e.from = c.from;
        e.tick = c.tick;
        e.data = c.data;
        if (std::string(c.what) == "a changed resend") {
            std::vector<WireCommand> other = a.stream;
            other[0].kind = other[0].kind == CMD_LEFT ? CMD_RIGHT : CMD_LEFT;
            other[0].col = other[0].row = 0;
            char text[WIRE_TEXT_MAX + 1];
            e.data.assign(text, wire_pack(other.data(), (uint32_t)other.size(), 0, text));
        }
        auto d = f.apply(e);
        EXPECT_EQ(said(d).rfind(c.starts, 0), 0u) << c.what << ": " << said(d);
        EXPECT_TRUE(frames(d, "ack").empty()) << c.what;
    }
    // A resend of what the board holds with more after it is taken from the first it lacks.
    for (int i = 0; i < 30; i++) a.step();
    auto d = f.apply(a.batch(WHO[0], 0, 0));
    auto ack = frames(d, "ack");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0]["commands"], a.stream.size());
    auto relayed = frames(d, "moves");
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed[0]["from"], held);
    // Played to its game over, then a command after it.
    play_out(f, a, 0);
    ASSERT_EQ(frames(f.out, "over").size(), 1u);
    EXPECT_EQ(frames(f.out, "over")[0]["points"], a.game->score);
    a.stream.push_back(WireCommand{a.tick + 1, CMD_SWAP, 0, 0});
    a.tick += 3;
    d = f.apply(a.batch(WHO[0], 0, a.sent));
    EXPECT_EQ(said(d), "This game is over: the board takes no more of its commands.");
}

TEST(Race, DropReturnAndForfeit) {
    Fixture f;
    f.open_and_join();
    Player a(6), b(7);
    for (int i = 0; i < 12; i++) a.step(), b.step();
    f.apply(a.batch(WHO[0], 0, 0));
    f.apply(b.batch(WHO[1], 1, 0));
    RaceEvent drop;
    drop.kind = RACE_DROP;
    drop.who = WHO[1];
    drop.seat = 1;
    auto d = f.apply(drop);
    ASSERT_EQ(frames(d, "dropped").size(), 1u);
    EXPECT_EQ(frames(d, "dropped")[0]["ms"], 20000);
    RaceEvent back;
    back.kind = RACE_BACK;
    back.who = "home/9";
    back.seat = 1;
    back.secret_hash = "a0";  // seat 0's
    EXPECT_EQ(said(f.apply(back)), "This is not a seat of this race.");
    back.secret_hash = "b1";
    d = f.apply(back);
    auto so_far = frames(d, "back");
    ASSERT_EQ(so_far.size(), 1u);
    EXPECT_EQ(so_far[0]["streams"][1]["commands"], b.stream.size());
    EXPECT_EQ(so_far[0]["streams"][1]["tick"], 12);
    EXPECT_EQ(frames(d, "returned").size(), 1u);
    EXPECT_EQ(d[0].bind, RACE_ROLE_SEAT1);
    // The old connection's drop, heard late, is no drop of the seat that came back.
    EXPECT_TRUE(f.apply(drop).empty());
    // Away again, 20 s: bob forfeits, ann goes on to her game over and wins.
    drop.who = "home/9";
    f.apply(drop);
    f.now += RACE_AWAY_MS - 1;
    EXPECT_TRUE(frames(f.clock(), "forfeit").empty());
    f.now += 1;
    d = f.clock();
    ASSERT_EQ(frames(d, "forfeit").size(), 1u);
    EXPECT_TRUE(frames(d, "result").empty());
    back.who = "other/8";
    EXPECT_EQ(said(f.apply(back)), "You left this race more than 20 seconds ago: it went on without you.");
    play_out(f, a, 0);
    auto result = frames(f.out, "result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["said"], "bob left the race: ann won.");
    EXPECT_EQ(result[0]["winner"], 0);
    RaceReplay replay = {};
    char why[160];
    std::string link = result[0]["link"];
    ASSERT_TRUE(link_decode_race(link.data(), link.size(), &replay, why, sizeof why)) << why;
    EXPECT_EQ(replay.boards[0].ticks, replay.boards[1].ticks);
    EXPECT_EQ(replay.boards[0].points, a.game->score);
    race_replay_free(&replay);
}

TEST(Race, LateSpectatorGetsEveryCommandSoFar) {
    Fixture f;
    f.open_and_join();
    Player a(8);
    // More than one batch's worth, so that it comes as several.
    while (a.stream.size() < WIRE_BATCH_MAX + 40 && !a.over()) {
        for (int i = 0; i < 3; i++) a.step();
        f.now += 3 * RACE_TICK_MS;
        f.apply(a.batch(WHO[0], 0, a.sent));
    }
    ASSERT_GT(a.stream.size(), WIRE_BATCH_MAX);
    RaceEvent watch;
    watch.kind = RACE_WATCH;
    watch.who = "third/3";
    auto d = f.apply(watch);
    auto so_far = frames(d, "watching");
    ASSERT_EQ(so_far.size(), 1u);
    EXPECT_EQ(so_far[0]["state"], "racing");
    EXPECT_EQ(so_far[0]["spectators"], 1);
    EXPECT_EQ(so_far[0]["names"], json::array({"ann", "bob"}));
    // The stream rebuilt from its batches, each packed after the last command of the one
    // before, is the player's.
    json stream = so_far[0]["streams"][0];
    ASSERT_TRUE(stream["data"].is_array());
    EXPECT_EQ(stream["data"].size(), (a.stream.size() + WIRE_BATCH_MAX - 1) / WIRE_BATCH_MAX);
    EXPECT_EQ(stream["commands"], a.stream.size());
    EXPECT_EQ(stream["tick"], a.tick);
    std::vector<WireCommand> got(WIRE_BATCH_MAX), rebuilt;
    for (auto& part : stream["data"]) {
        uint32_t count = 0;
        const char* why = nullptr;
        std::string text = part;
        ASSERT_TRUE(wire_unpack(text.data(), text.size(), rebuilt.empty() ? 0 : rebuilt.back().tick, a.tick,
                                got.data(), &count, &why))
            << why;
        rebuilt.insert(rebuilt.end(), got.begin(), got.begin() + count);
    }
    ASSERT_EQ(rebuilt.size(), a.stream.size());
    for (size_t i = 0; i < rebuilt.size(); i++) {
        EXPECT_EQ(rebuilt[i].tick, a.stream[i].tick);
        EXPECT_EQ(rebuilt[i].kind, a.stream[i].kind);
    }
    // A stream one batch holds is one text.
    EXPECT_TRUE(so_far[0]["streams"][1]["data"].is_string());
    EXPECT_EQ(frames(d, "spectators")[0]["count"], 1);
    RaceEvent gone;
    gone.kind = RACE_UNWATCH;
    gone.who = "third/3";
    EXPECT_EQ(frames(f.apply(gone), "spectators")[0]["count"], 0);
}

TEST(Race, SeatsCodesAndExpiry) {
    Fixture f;
    RaceEvent watch;
    watch.kind = RACE_WATCH;
    watch.who = "x/1";
    EXPECT_EQ(said(f.apply(watch)), "There is no such race.");
    RaceEvent open;
    open.kind = RACE_OPEN;
    open.who = "home/1";
    open.name = "ann";
    open.secret_hash = "a0";
    auto d = f.apply(open);
    ASSERT_EQ(frames(d, "opened").size(), 1u);
    EXPECT_EQ(d[0].bind, RACE_ROLE_SEAT0);
    EXPECT_EQ(said(f.apply(open)), "A race of this code is already open; try again.");
    EXPECT_EQ(race_seat_of(f.race, "a0"), 0);
    EXPECT_EQ(race_seat_of(f.race, "b1"), -1);
    f.now += RACE_UNJOINED_MS - 1;
    EXPECT_TRUE(f.clock().empty());
    f.now += 1;
    d = f.clock();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].close);
    EXPECT_EQ(race_phase(f.race), RACE_OVER);
    EXPECT_EQ(race_result(f.race), nullptr);
    RaceEvent join;
    join.kind = RACE_JOIN;
    join.who = "other/2";
    join.name = "bob";
    EXPECT_EQ(said(f.apply(join)), "This race already has both its players.");
    // A race whose opener left before anyone joined ends once they have been away 20 s.
    Fixture left;
    left.apply(open);
    RaceEvent drop;
    drop.kind = RACE_DROP;
    drop.who = "home/1";
    drop.seat = 0;
    left.apply(drop);
    left.now += RACE_AWAY_MS - 1;
    EXPECT_TRUE(left.clock().empty());
    left.now += 1;
    EXPECT_EQ(said(left.clock()), "The player who opened this race left it before anyone joined.");
    EXPECT_EQ(race_phase(left.race), RACE_OVER);
    // Lines that are no event are not read.
    RaceEvent e;
    for (const char* line : {"", "{}", "[1]", "{\"k\":99,\"c\":\"B\"}", "{\"k\":5,\"c\":\"B\",\"s\":2}",
                             "{\"k\":5,\"c\":\"B\",\"t\":\"3\"}"})
        EXPECT_FALSE(race_event_read(line, &e)) << line;
}

}  // namespace
