// A live race's client against a board scripted in the test, no network between: what it asks,
// its batches every 3 ticks holding exactly the commands given, its hash every 25 ticks, the
// ack and a drop with a resend from it, a reload that comes back from its log, a spectator's
// late catch-up, the board's refusals and words, and the other's board, played from its stream,
// the same as that player's own at every tick its batches reach.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/online.h"
#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

using nlohmann::json;

namespace {

// Acts on one client while in scope.
struct As {
    OnlineClient* before;
    explicit As(OnlineClient* c) : before(online_client_select(c)) {}
    ~As() { online_client_select(before); }
};

std::string pack(const std::vector<WireCommand>& commands, size_t from, size_t count) {
    char text[WIRE_TEXT_MAX + 1];
    uint32_t previous = from == 0 ? 0 : commands[from - 1].tick;
    size_t n = wire_pack(commands.data() + from, (uint32_t)count, previous, text);
    EXPECT_TRUE(n > 0 || count == 0);
    return std::string(text, n);
}

// The commands of a batch, read as the board reads them.
std::vector<WireCommand> unpack(const std::string& data, uint32_t previous, uint32_t last_tick) {
    WireCommand out[WIRE_BATCH_MAX];
    uint32_t count = 0;
    const char* why = "";
    EXPECT_TRUE(wire_unpack(data.data(), data.size(), previous, last_tick, out, &count, &why)) << why;
    return std::vector<WireCommand>(out, out + count);
}

bool same(const WireCommand& a, const WireCommand& b) {
    return a.tick == b.tick && a.kind == b.kind && a.col == b.col && a.row == b.row;
}

bool same_board(const Game& a, const Game& b) {
    return memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursor_col == b.cursor_col && a.cursor_row == b.cursor_row &&
           a.score == b.score && a.shown_score == b.shown_score && a.state == b.state && a.quakes_left == b.quakes_left &&
           a.shake == b.shake && a.elapsed == b.elapsed;
}

// The board, scripted: it seats two players, counts them in, takes their batches as the board
// does (what it lacks from their `from`, refusing a gap), acknowledges them, relays them to the
// other player and every spectator, and tells the race so far to whoever comes late or back.
struct ScriptedBoard {
    struct Seat {
        std::vector<WireCommand> stream;
        uint32_t tick = 0;
        std::vector<json> batches;                  // every moves frame it took, as sent
        std::map<uint32_t, std::string> hashes;     // tick -> hash as sent
        OnlineClient* client = nullptr;
        std::string name;
    };
    Seat seats[2];
    std::vector<OnlineClient*> watchers;
    std::string state = "waiting";
    uint32_t seed = 20270101;
    int32_t countdown_ms = 3000;
    std::vector<json> heard;  // every frame heard, in order, with whose it is in "_from"
    bool acking = true;
    int32_t refusing = 0;  // batches to refuse as coming before their time
    bool refused = false;  // some were
    bool rest_in_moves = false;  // a long stream's rest told in moves after the race so far, not in it

    static std::string secret(int32_t seat) { return seat == 0 ? "00112233445566778899aabbccddeeff" : "ffeeddccbbaa99887766554433221100"; }

    void tell(OnlineClient* c, const json& j) {
        As as(c);
        online_frame_in(j.dump());
    }

    void tell_all(const json& j) {
        for (Seat& s : seats)
            if (s.client) tell(s.client, j);
        for (OnlineClient* w : watchers) tell(w, j);
    }

    // The race so far: a long stream as an array of batches, or its first batch with the rest
    // in moves that follow at once, to that connection alone.
    void tell_so_far(OnlineClient* c, const char* type) {
        json streams = json::array();
        for (Seat& s : seats) {
            if (!rest_in_moves) {
                json data = pack(s.stream, 0, std::min<size_t>(s.stream.size(), WIRE_BATCH_MAX));
                if (s.stream.size() > WIRE_BATCH_MAX) {
                    data = json::array();
                    for (size_t at = 0; at < s.stream.size(); at += WIRE_BATCH_MAX)
                        data.push_back(pack(s.stream, at, std::min<size_t>(WIRE_BATCH_MAX, s.stream.size() - at)));
                }
                streams.push_back({{"commands", s.stream.size()}, {"tick", s.tick}, {"data", data}});
                continue;
            }
            size_t first = std::min<size_t>(s.stream.size(), WIRE_BATCH_MAX);
            uint32_t tick = first < s.stream.size() ? s.stream[first - 1].tick : s.tick;
            streams.push_back({{"commands", first}, {"tick", tick}, {"data", pack(s.stream, 0, first)}});
        }
        tell(c, {{"type", type},   {"code", "BCDFGH"}, {"seed", seed}, {"names", {seats[0].name, seats[1].name}},
                 {"state", state}, {"tick", std::max(seats[0].tick, seats[1].tick)}, {"spectators", watchers.size()},
                 {"streams", streams}});
        for (int32_t seat = 0; seat < 2 && rest_in_moves; seat++) {
            const Seat& s = seats[seat];
            for (size_t from = WIRE_BATCH_MAX; from < s.stream.size(); from += WIRE_BATCH_MAX) {
                size_t to = std::min(s.stream.size(), from + WIRE_BATCH_MAX);
                uint32_t t = to < s.stream.size() ? s.stream[to - 1].tick : s.tick;
                tell(c, {{"type", "moves"}, {"seat", seat}, {"from", from}, {"tick", t}, {"data", pack(s.stream, from, to - from)}});
            }
        }
    }

    // What the client has sent since last heard, without taking it: frames lost on the way.
    std::vector<json> drain(OnlineClient* c) {
        std::vector<json> frames;
        As as(c);
        std::string text;
        while (online_frame_out(&text)) {
            json j = json::parse(text, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << text;
            frames.push_back(j);
        }
        return frames;
    }

    int32_t seat_of(OnlineClient* c) { return seats[0].client == c ? 0 : seats[1].client == c ? 1 : -1; }

    // Takes every frame the client has sent since last heard.
    void hear(OnlineClient* c) {
        for (json& j : drain(c)) {
            std::string type = j["type"];
            heard.push_back(j);
            heard.back()["_from"] = c == seats[0].client ? "ann" : c == seats[1].client ? "bob" : "";
            if (type == "open") {
                seats[0].client = c;
                seats[0].name = j["name"];
                tell(c, {{"type", "opened"}, {"code", "BCDFGH"}, {"seat", 0}, {"secret", secret(0)}, {"token", "token-of-ann"}});
            } else if (type == "join") {
                EXPECT_EQ(j["code"], "BCDFGH");
                seats[1].client = c;
                seats[1].name = j["name"];
                tell(c, {{"type", "joined"}, {"code", "BCDFGH"}, {"seat", 1}, {"secret", secret(1)}});
                state = "counting";
                tell_all({{"type", "start"}, {"seed", seed}, {"names", {seats[0].name, seats[1].name}}, {"countdown_ms", countdown_ms}});
            } else if (type == "watch") {
                watchers.push_back(c);
                tell_so_far(c, "watching");
                tell_all({{"type", "spectators"}, {"count", watchers.size()}});
            } else if (type == "back") {
                int32_t seat = j["seat"];
                EXPECT_EQ(j["secret"], secret(seat));
                seats[seat].client = c;
                tell_so_far(c, "back");
                tell_all({{"type", "returned"}, {"seat", seat}});
            } else if (type == "moves") {
                int32_t seat = seat_of(c);
                ASSERT_GE(seat, 0);
                Seat& s = seats[seat];
                uint32_t from = j["from"], tick = j["tick"];
                if (refusing > 0) {
                    refusing--;
                    refused = true;
                    tell(c, {{"type", "refused"}, {"said", "These commands come before their time."}});
                    continue;
                }
                // The board refuses a gap and a tick going back; the client must never send one.
                ASSERT_LE(from, s.stream.size());
                ASSERT_GE(tick, s.tick);
                std::vector<WireCommand> got = unpack(j["data"], from == 0 ? 0 : s.stream[from - 1].tick, tick);
                for (size_t i = 0; i < got.size(); i++)
                    if (from + i < s.stream.size())
                        EXPECT_TRUE(same(got[i], s.stream[from + i])) << "a resend holds other commands";
                    else
                        s.stream.push_back(got[i]);
                s.tick = tick;
                s.batches.push_back(j);
                state = "racing";
                if (acking) tell(c, {{"type", "ack"}, {"commands", s.stream.size()}, {"tick", s.tick}});
                json relayed = {{"type", "moves"}, {"seat", seat}, {"from", from}, {"tick", tick}, {"data", j["data"]}};
                if (seats[1 - seat].client) tell(seats[1 - seat].client, relayed);
                for (OnlineClient* w : watchers) tell(w, relayed);
            } else if (type == "hash") {
                int32_t seat = seat_of(c);
                ASSERT_GE(seat, 0);
                uint32_t tick = j["tick"];
                if (!refused) {
                    EXPECT_LE(tick, seats[seat].tick) << "a hash came before the batch that reaches its tick";
                }
                seats[seat].hashes[tick] = j["hash"];
            }
        }
    }
};

// One player's side: their client, their own board played here with the commands the test
// gives, and the other's board as this client plays it from its stream.
struct Player {
    OnlineClient* client = online_client_create();
    Game* own = game_create();
    RulesState rules = {};
    bool dealt = false;
    Game* other = game_create();
    RulesState other_rules = {};
    OnlinePlayhead other_at = {};
    std::map<uint32_t, Game> own_after;  // the own board after each tick
    uint32_t mix = 1;                    // the test's own draw of commands

    ~Player() {
        online_client_free(client);
        free(own);
        free(other);
    }

    // The own board's command, given as the shell gives it: to the board, then to the stream.
    void give(Command c) {
        As as(client);
        if (own->state != ST_RUNNING || !online_takes(c)) return;
        rules_command(&rules, own, &c);
        online_command(c);
    }

    // A command now and then, of every kind a stream holds.
    void play_a_little(uint32_t tick) {
        mix = mix * 1103515245u + 12345u + tick;
        uint32_t r = mix >> 16;
        if (r % 3) return;
        static const int32_t kinds[] = {CMD_UP, CMD_DOWN, CMD_LEFT, CMD_RIGHT, CMD_SWAP, CMD_SWAP, CMD_POINT, CMD_SWAP};
        int32_t kind = r / 3 % 97 == 0 ? CMD_QUAKE : kinds[r / 7 % 8];
        give(Command{kind, (int32_t)(r / 11 % 5), (int32_t)(r / 13 % 16)});
    }

    // One 40 ms tick as the shell runs it.
    void step(bool playing) {
        As as(client);
        if (!dealt && online_phase() >= ONLINE_COUNTING && online_seat() >= 0) {
            online_deal(own, &rules);
            dealt = true;
        }
        if (!online_clock()) return;
        if (playing) play_a_little(online_reached(online_seat()));
        Command tick = {CMD_TICK, 0, 0};
        rules_command(&rules, own, &tick);
        online_ticked(own);
        own_after[online_reached(online_seat())] = *own;
    }

    // The other's board played as far as its stream has reached.
    void play_other() {
        As as(client);
        online_play(1 - online_seat(), other, &other_rules, &other_at, UINT32_MAX);
    }
};

struct OnlineRace : testing::Test {
    ScriptedBoard board;
    Player ann, bob;

    void begin(Player& p, OnlineAsk ask, const std::string& name) {
        As as(p.client);
        online_begin(OnlineStart{ask, ask == ONLINE_OPEN ? "" : "BCDFGH", name, ""});
        online_connected();
    }

    void open_and_join() {
        begin(ann, ONLINE_OPEN, "ann");
        board.hear(ann.client);
        begin(bob, ONLINE_JOIN, "bob");
        board.hear(bob.client);
    }

    // Both clients' ticks, each client heard after its own, and both other boards played.
    void run(int32_t ticks, bool playing = true) {
        for (int32_t i = 0; i < ticks; i++) {
            ann.step(playing);
            board.hear(ann.client);
            bob.step(playing);
            board.hear(bob.client);
            ann.play_other();
            bob.play_other();
        }
    }

    // Runs through the countdown to the first race tick.
    void count_down() { run(board.countdown_ms / 40 - 1, false); }
};

uint32_t reached(Player& p, int32_t seat) {
    As as(p.client);
    return online_reached(seat);
}

TEST_F(OnlineRace, ItOpensIsJoinedAndCountsDownTogether) {
    {
        As as(ann.client);
        online_begin(OnlineStart{ONLINE_OPEN, "", "ann", ""});
        std::string text;
        EXPECT_FALSE(online_frame_out(&text)) << "nothing goes before the connection is up";
        online_connected();
        ASSERT_TRUE(online_frame_out(&text));
        EXPECT_EQ(json::parse(text), json::parse(R"({"type":"open","version":1,"name":"ann"})"));
        online_frame_in(R"({"type":"opened","code":"BCDFGH","seat":0,"secret":"00112233445566778899aabbccddeeff","token":"t1"})");
        EXPECT_EQ(online_phase(), ONLINE_WAITING);
        EXPECT_EQ(online_code(), "BCDFGH");
        EXPECT_EQ(online_link("https://murvo.example/#r=old"), "https://murvo.example/#race=BCDFGH");
        EXPECT_EQ(online_new_token(), "t1");
        EXPECT_EQ(online_new_token(), "") << "the new token is given once";
        board.seats[0].client = ann.client;
        board.seats[0].name = "ann";
    }
    {
        As as(bob.client);
        online_begin(OnlineStart{ONLINE_JOIN, "BCDFGH", "bob", "tok"});
        online_connected();
        std::string text;
        ASSERT_TRUE(online_frame_out(&text));
        EXPECT_EQ(json::parse(text), json::parse(R"({"type":"join","version":1,"code":"BCDFGH","name":"bob","token":"tok"})"));
        online_frame_in(R"({"type":"joined","code":"BCDFGH","seat":1,"secret":"ffeeddccbbaa99887766554433221100"})");
        board.seats[1].client = bob.client;
        board.seats[1].name = "bob";
    }
    board.tell_all({{"type", "start"}, {"seed", 77}, {"names", {"ann", "bob"}}, {"countdown_ms", 3000}});
    // 3 for the first second, 2, 1, and the first race tick when the three seconds are out.
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < 75; i++) {
        As as(ann.client);
        EXPECT_EQ(online_phase(), ONLINE_COUNTING);
        shown.push_back(online_countdown());
        EXPECT_EQ(online_clock(), i == 74) << "at " << i;
    }
    EXPECT_EQ(shown.front(), 3);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 3), 25);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 2), 25);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 1), 25);
    As as(ann.client);
    EXPECT_EQ(online_phase(), ONLINE_RACING);
    EXPECT_EQ(online_seed(), 77u);
    EXPECT_EQ(online_name(1), "bob");
    EXPECT_FALSE(online_takes(Command{CMD_PAUSE, 0, 0})) << "a live race has no pause";
    EXPECT_FALSE(online_takes(Command{CMD_NEW_GAME, 0, 0}));
    EXPECT_TRUE(online_takes(Command{CMD_SWAP, 0, 0}));
}

// The commands given, tick by tick, and what the board must hear: a batch every 3 ticks with
// exactly those, from where the last left off, and the hash of the own board after tick 25.
TEST_F(OnlineRace, ItBatchesExactlyItsCommandsEveryThreeTicksAndHashesAtTwentyFive) {
    open_and_join();
    count_down();
    std::map<uint32_t, std::vector<Command>> given = {
        {0, {{CMD_LEFT, 0, 0}}},
        {1, {{CMD_SWAP, 0, 0}, {CMD_UP, 0, 0}}},
        {5, {{CMD_POINT, 9, 40}}},  // the rules' clamp: kept as the cursor's place
        {6, {{CMD_PAUSE, 0, 0}, {CMD_RIGHT, 0, 0}}},
        {20, {{CMD_QUAKE, 0, 0}}},
        {26, {{CMD_DOWN, 0, 0}}},
    };
    std::vector<WireCommand> expected;
    uint32_t hash25 = 0;
    for (uint32_t t = 0; t < 30; t++) {
        {
            As as(ann.client);
            ASSERT_TRUE(online_clock());
        }
        for (const Command& c : given[t]) ann.give(c);
        for (const Command& c : given[t])
            if (c.kind != CMD_PAUSE)
                expected.push_back({t, (uint8_t)c.kind, (uint8_t)(c.kind == CMD_POINT ? 4 : 0), (uint8_t)(c.kind == CMD_POINT ? 15 : 0)});
        Command tick = {CMD_TICK, 0, 0};
        rules_command(&ann.rules, ann.own, &tick);
        As as(ann.client);
        online_ticked(ann.own);
        if (t == 24) hash25 = wire_state_hash(ann.own);
        board.hear(ann.client);
    }
    const ScriptedBoard::Seat& seat = board.seats[0];
    ASSERT_EQ(seat.batches.size(), 10u);
    uint32_t from = 0;
    for (size_t i = 0; i < seat.batches.size(); i++) {
        const json& b = seat.batches[i];
        EXPECT_EQ(b["tick"], 3 * (i + 1));
        EXPECT_EQ(b["from"], from);
        from += (uint32_t)unpack(b["data"], from ? expected[from - 1].tick : 0, b["tick"]).size();
    }
    ASSERT_EQ(seat.stream.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_TRUE(same(seat.stream[i], expected[i])) << "command " << i;
    ASSERT_EQ(seat.hashes.size(), 1u);
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", hash25);
    EXPECT_EQ(seat.hashes.at(25), hex);
    // The hash follows the batch that reaches its tick, 27.
    size_t hash_at = 0, batch27_at = 0;
    for (size_t i = 0; i < board.heard.size(); i++) {
        if (board.heard[i]["type"] == "hash") hash_at = i;
        if (board.heard[i]["type"] == "moves" && board.heard[i]["tick"] == 27) batch27_at = i;
    }
    EXPECT_GT(hash_at, batch27_at);
}

// Two clients relayed to each other through the board: each one's board of the other is the
// other's own board at every tick the other's batches reach, till both games are over.
TEST_F(OnlineRace, TheOtherBoardIsTheOthersOwnAtEveryTickReached) {
    open_and_join();
    count_down();
    int32_t checked = 0;
    for (int32_t i = 0; i < 20000 && !(ann.own->state == ST_OVER && bob.own->state == ST_OVER); i++) {
        run(1);
        for (Player* p : {&ann, &bob}) {
            Player& o = p == &ann ? bob : ann;
            ASSERT_EQ(p->other_at.ticks, reached(*p, p == &ann ? 1 : 0));
            if (p->other_at.ticks == 0) continue;
            // Never more than a batch behind the other's own board.
            EXPECT_LE(reached(o, p == &ann ? 1 : 0) - p->other_at.ticks, 3u);
            ASSERT_TRUE(same_board(*p->other, o.own_after.at(p->other_at.ticks))) << "at tick " << p->other_at.ticks;
            checked++;
        }
    }
    EXPECT_EQ(ann.own->state, ST_OVER);
    EXPECT_EQ(bob.own->state, ST_OVER);
    EXPECT_GT(checked, 100);
    EXPECT_GT(board.seats[0].stream.size(), 50u);
    // After its game over a client sends no more: its last batch reached the game over's tick.
    for (int32_t s = 0; s < 2; s++) {
        Player& p = s == 0 ? ann : bob;
        EXPECT_EQ(board.seats[s].tick, reached(p, s));
        EXPECT_EQ(p.own_after.rbegin()->second.state, ST_OVER);
        EXPECT_NE(p.own_after[reached(p, s) - 1].state, ST_OVER);
    }
    // Every hash the board heard is the one its own play would find.
    for (int32_t s = 0; s < 2; s++)
        for (auto& [tick, hash] : board.seats[s].hashes) {
            char hex[9];
            snprintf(hex, sizeof hex, "%08x", wire_state_hash(&(s == 0 ? ann : bob).own_after.at(tick)));
            EXPECT_EQ(hash, hex);
        }
    EXPECT_GE(board.seats[0].hashes.size(), (size_t)(reached(ann, 0) / 25));
}

// A drop: the frames in flight are lost, the game goes on, and on coming back the client sends
// its return and then every command from the last the board acknowledged.
TEST_F(OnlineRace, ADroppedPlayerComesBackAndResendsFromTheAck) {
    open_and_join();
    count_down();
    run(30);
    uint32_t acked = (uint32_t)board.seats[0].stream.size();
    // A batch sent but never heard: lost with the connection.
    board.acking = false;
    for (int32_t i = 0; i < 3; i++) ann.step(true);
    board.drain(ann.client);
    {
        As as(ann.client);
        online_disconnected();
        EXPECT_EQ(online_away_seconds(0), 20);
    }
    for (int32_t i = 0; i < 60; i++) {
        ann.step(true);
        As as(ann.client);
        std::string text;
        EXPECT_FALSE(online_frame_out(&text));
    }
    {
        As as(ann.client);
        EXPECT_EQ(online_away_seconds(0), 18);
    }
    // Nearly the whole 20 s away, a command every tick: the resend is a few frames all the same,
    // far inside the board's 30 a second.
    for (int32_t i = 0; i < 420; i++) {
        ann.give(Command{i % 2 ? CMD_UP : CMD_DOWN, 0, 0});
        ann.step(true);
    }
    board.acking = true;
    size_t heard = board.heard.size();
    {
        As as(ann.client);
        online_connected();
    }
    board.hear(ann.client);  // the return, answered with the race so far
    uint32_t commands = 0, at = 0;
    {
        As as(ann.client);
        commands = online_commands(0);
        at = online_reached(0);
    }
    ann.step(true);  // the next tick: the resend, then the tick
    board.hear(ann.client);
    EXPECT_LE(board.heard.size() - heard, 15u);
    ASSERT_GT(board.heard.size(), heard + 1);
    EXPECT_EQ(board.heard[heard]["type"], "back");
    EXPECT_EQ(board.heard[heard]["code"], "BCDFGH");
    EXPECT_EQ(board.heard[heard]["seat"], 0);
    EXPECT_EQ(board.heard[heard + 1]["type"], "moves");
    EXPECT_EQ(board.heard[heard + 1]["from"], acked);
    // Now the board holds the whole stream, to the tick the client had reached.
    As as(ann.client);
    EXPECT_EQ(board.seats[0].stream.size(), commands);
    EXPECT_EQ(board.seats[0].tick, at);
    EXPECT_EQ(online_away_seconds(0), 0);
    // The last hashes due while away went after the resend.
    EXPECT_TRUE(board.seats[0].hashes.count(online_reached(0) / 25 * 25));
}

// A batch the board refused goes again, from what the board holds, a batch later: the stream
// never has a gap.
TEST_F(OnlineRace, ARefusedBatchGoesAgainFromTheAck) {
    open_and_join();
    count_down();
    run(30);
    board.refusing = 2;
    for (int32_t i = 0; i < 30; i++) {
        ann.give(Command{CMD_SWAP, 0, 0});
        run(1);
    }
    As as(ann.client);
    EXPECT_EQ(online_refusal(), "These commands come before their time.");
    EXPECT_EQ(online_phase(), ONLINE_RACING);
    EXPECT_EQ(board.seats[0].stream.size(), online_commands(0));
    EXPECT_EQ(board.seats[0].tick, online_reached(0) / 3 * 3);
    // No more frames than a batch every 3 ticks, a hash a second and the resends.
    auto moves = [&] {
        size_t n = 0;
        for (const json& j : board.heard) n += j["type"] == "moves" && j["_from"] == "ann";
        return n;
    };
    EXPECT_LE(moves(), online_reached(0) / 3 + 2);
    // A board that refuses every batch gets a few more again, then only the batches.
    board.refusing = 1 << 30;
    size_t before = moves();
    run(90);
    EXPECT_LE(moves() - before, 90u / 3 + 5 + 1);
}

// A reload: a fresh client given the page's log comes back, builds its board again from its own
// stream, the commands the log had lost taken from the board, and goes on.
TEST_F(OnlineRace, AReloadComesBackFromItsLog) {
    open_and_join();
    count_down();
    run(40);
    std::string log;
    {
        As as(ann.client);
        log = online_log();
    }
    ASSERT_FALSE(log.empty());
    // The last ticks before the reload reached the board, not the log.
    run(12);
    board.drain(ann.client);
    Player again;
    {
        As as(again.client);
        EXPECT_FALSE(online_resume("{\"murvo\":\"race log\"}"));
        EXPECT_FALSE(online_resume("not a log"));
        ASSERT_TRUE(online_resume(log));
        EXPECT_EQ(online_seat(), 0);
        EXPECT_EQ(online_phase(), ONLINE_RACING);
        EXPECT_TRUE(online_rebuild());
        online_connected();
    }
    std::vector<json> first = board.drain(again.client);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["type"], "back");
    EXPECT_EQ(first[0]["secret"], ScriptedBoard::secret(0));
    board.seats[0].client = again.client;
    board.tell_so_far(again.client, "back");
    As as(again.client);
    ASSERT_TRUE(online_rebuild()) << "the board held more than the log";
    OnlinePlayhead at = {};
    online_play(0, again.own, &again.rules, &at, UINT32_MAX);
    EXPECT_EQ(at.ticks, online_reached(0));
    EXPECT_TRUE(same_board(*again.own, ann.own_after.at(at.ticks)));
    EXPECT_EQ(online_commands(0), board.seats[0].stream.size());
    // And the game goes on from there.
    ASSERT_TRUE(online_clock());
    Command tick = {CMD_TICK, 0, 0};
    rules_command(&again.rules, again.own, &tick);
    online_ticked(again.own);
    EXPECT_EQ(online_reached(0), at.ticks + 1);
}

// A spectator who comes late plays both streams at once to the boards the players have, and
// goes on live; streams longer than one batch come as several, in the race so far or after it.
struct LateSpectator : OnlineRace, testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(OnlineRace, LateSpectator, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "RestInMoves" : "Batches"; });

TEST_P(LateSpectator, CatchesUpToThePlayersBoards) {
    board.rest_in_moves = GetParam();
    open_and_join();
    count_down();
    // Every tick a command: more than one batch holds.
    for (int32_t i = 0; i < 300; i++) {
        ann.give(Command{i % 2 ? CMD_LEFT : CMD_RIGHT, 0, 0});
        run(1);
    }
    ASSERT_GT(board.seats[0].stream.size(), WIRE_BATCH_MAX);
    Player eve;
    {
        As as(eve.client);
        online_begin(OnlineStart{ONLINE_WATCH, "BCDFGH", "", ""});
        online_connected();
    }
    board.hear(eve.client);
    Game* boards[2] = {eve.own, eve.other};
    RulesState rules[2] = {};
    OnlinePlayhead at[2] = {};
    auto check = [&] {
        As as(eve.client);
        for (int32_t s = 0; s < 2; s++) {
            online_play(s, boards[s], &rules[s], &at[s], UINT32_MAX);
            ASSERT_EQ(at[s].ticks, board.seats[s].tick);
            ASSERT_TRUE(same_board(*boards[s], (s == 0 ? ann : bob).own_after.at(at[s].ticks))) << "seat " << s;
        }
    };
    {
        As as(eve.client);
        EXPECT_EQ(online_seat(), -1);
        EXPECT_EQ(online_phase(), ONLINE_RACING);
        EXPECT_EQ(online_spectators(), 1);
        EXPECT_EQ(online_name(0), "ann");
        EXPECT_FALSE(online_clock()) << "a spectator has no board of its own to run";
        EXPECT_FALSE(online_takes(Command{CMD_SWAP, 0, 0}));
        EXPECT_EQ(online_log(), "") << "a spectator has nothing to come back to";
    }
    check();
    for (int32_t i = 0; i < 40; i++) {
        run(1);
        check();
    }
    As as(ann.client);
    EXPECT_EQ(online_spectators(), 1);
}

// What the board says in the race, and frames no board sends, which change nothing.
TEST_F(OnlineRace, ItHearsTheBoardsWordsAndPassesOverWhatIsNoFrame) {
    open_and_join();
    count_down();
    run(12);
    As as(ann.client);
    uint32_t commands = online_commands(1), tick = online_reached(1);
    const char* junk[] = {
        "", "not json", "[1,2]", "{}", R"({"type":7})", R"({"type":"moves","seat":1,"from":0,"tick":3})",
        R"({"type":"moves","seat":1,"from":0,"tick":99,"data":7})",
        R"({"type":"moves","seat":1,"from":9999,"tick":99,"data":""})",  // past a gap
        R"({"type":"moves","seat":1,"from":0,"tick":1,"data":""})",      // the tick going back
        R"({"type":"moves","seat":1,"from":0,"tick":99,"data":"!!"})",
        R"({"type":"moves","seat":5,"from":0,"tick":99,"data":""})",
        R"({"type":"moves","seat":1,"from":-1,"tick":99,"data":""})",
        R"({"type":"moves","seat":1,"from":0,"tick":18446744073709551615,"data":""})",
        R"({"type":"dropped","seat":"1"})", R"({"type":"spectators","count":-3})", R"({"type":"result","said":5})",
    };
    for (const char* text : junk) online_frame_in(text);
    EXPECT_EQ(online_commands(1), commands);
    EXPECT_EQ(online_reached(1), tick);
    EXPECT_EQ(online_away_seconds(1), 0);
    EXPECT_EQ(online_spectators(), 0);
    EXPECT_EQ(online_phase(), ONLINE_ENDED) << "a result without words is still the end";
}

TEST_F(OnlineRace, DroppedReturnedLeftStrayedAndTheResult) {
    open_and_join();
    count_down();
    run(6);
    As as(ann.client);
    online_frame_in(R"({"type":"spectators","count":3})");
    EXPECT_EQ(online_spectators(), 3);
    online_frame_in(R"({"type":"dropped","seat":1,"ms":20000})");
    EXPECT_EQ(online_away_seconds(1), 20);
    for (int32_t i = 0; i < 25; i++) online_clock();
    EXPECT_EQ(online_away_seconds(1), 19);
    online_frame_in(R"({"type":"returned","seat":1})");
    EXPECT_EQ(online_away_seconds(1), 0);
    EXPECT_FALSE(online_left(1));
    online_frame_in(R"({"type":"dropped","seat":1,"ms":20000})");
    for (int32_t i = 0; i < 500; i++) online_clock();
    EXPECT_TRUE(online_left(1)) << "twenty seconds away is leaving, told or not";
    online_frame_in(R"({"type":"strayed","seat":0,"tick":50,"said":"ann's board is not the board's"})");
    EXPECT_EQ(online_strayed(), 0);
    online_frame_in(R"({"type":"refused","said":"These commands come before their time."})");
    EXPECT_EQ(online_refusal(), "These commands come before their time.");
    EXPECT_EQ(online_phase(), ONLINE_RACING) << "a batch refused is not the race refused";
    EXPECT_FALSE(online_finished());
    int32_t points = -1;
    online_frame_in(R"({"type":"over","seat":1,"points":80,"tick":900})");
    EXPECT_TRUE(online_over(1, &points));
    EXPECT_EQ(points, 80);
    EXPECT_FALSE(online_over(0, &points));
    online_frame_in(R"({"type":"result","points":[125,80],"winner":0,"said":"ann won by 45 points.","link":"r=3xyz"})");
    EXPECT_EQ(online_phase(), ONLINE_ENDED);
    EXPECT_EQ(online_result(), "ann won by 45 points.");
    EXPECT_EQ(online_result_link(), "r=3xyz");
    EXPECT_TRUE(online_finished());
    EXPECT_EQ(online_log(), "") << "an ended race is nothing to come back to";
    EXPECT_FALSE(online_clock());
}

TEST_F(OnlineRace, RefusalsInWords) {
    struct Case {
        OnlineAsk ask;
        const char* said;
    };
    for (const Case& c : {Case{ONLINE_OPEN, "The name is taken."}, Case{ONLINE_JOIN, "There is no race BCDFGH."},
                          Case{ONLINE_WATCH, "There is no race BCDFGH."}}) {
        Player p;
        As as(p.client);
        online_begin(OnlineStart{c.ask, "BCDFGH", "ann", ""});
        online_connected();
        online_frame_in(json{{"type", "refused"}, {"said", c.said}}.dump());
        EXPECT_EQ(online_phase(), ONLINE_REFUSED);
        EXPECT_EQ(online_refusal(), c.said);
        EXPECT_TRUE(online_finished());
        online_connected();
        std::string text;
        EXPECT_FALSE(online_frame_out(&text)) << "a refused ask is not asked again";
    }
    // A return the board will not take: the race goes on without the client, which stops.
    open_and_join();
    count_down();
    run(6);
    As as(ann.client);
    online_disconnected();
    online_connected();
    online_frame_in(R"({"type":"refused","said":"You left the race."})");
    EXPECT_TRUE(online_finished());
    EXPECT_FALSE(online_clock());
    online_connected();
    std::string text;
    EXPECT_FALSE(online_frame_out(&text));
}

}  // namespace
