// The board's live side without sockets: two boards on one bus of the test's own, a player on
// each, a spectator who comes late, a drop on one board and the return on the other, to the one
// result, kept once by the race's home.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board/live.h"
#include "board/race.h"
#include "tests/board/race_players.h"

using nlohmann::json;

namespace {

constexpr int64_t T0 = 1798804800000;
std::atomic<int64_t> fake_now{T0};
int64_t fake_clock() { return fake_now.load(); }

// Boards on a bus that hands every event to each of them in one order, and what each sent to
// each of its connections.
struct Boards {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::pair<int, uint64_t>, std::vector<json>> got;
    std::map<std::pair<int, uint64_t>, bool> closed;
    std::vector<int> kept;  // the boards that kept a result
    std::mutex bus;
    std::vector<Live*> lives;

    ~Boards() {
        for (Live* l : lives) live_free(l);
    }

    Live* add() {
        int index = (int)lives.size();
        LiveOptions o;
        o.now_ms = fake_clock;
        o.clock_ms = 5;
        LiveHooks h;
        h.send = [this, index](uint64_t id, std::string text, bool close) {
            std::lock_guard<std::mutex> hold(lock);
            got[{index, id}].push_back(json::parse(text));
            if (close) closed[{index, id}] = true;
            changed.notify_all();
            return true;
        };
        h.publish = [this](const std::string& code, const std::string& line, std::string*) {
            std::lock_guard<std::mutex> hold(bus);
            for (Live* l : lives) live_hear(l, code, line);
            return true;
        };
        h.kept = [this, index](const RaceResult&, int64_t) {
            std::lock_guard<std::mutex> hold(lock);
            kept.push_back(index);
            changed.notify_all();
        };
        Live* l = live_new(o, h);
        std::lock_guard<std::mutex> hold(bus);
        lives.push_back(l);
        return l;
    }

    // The `count`-th frame of `type` to a connection, once it has come.
    json wait(int board, uint64_t id, const std::string& type, size_t count = 1) {
        std::unique_lock<std::mutex> hold(lock);
        json found;
        bool ok = changed.wait_for(hold, std::chrono::seconds(20), [&] {
            size_t n = 0;
            for (auto& f : got[{board, id}])
                if (f["type"] == type && ++n == count) {
                    found = f;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "no " << type << " to " << board << "/" << id << "; last: "
                        << (got[{board, id}].empty() ? json() : got[{board, id}].back()).dump();
        return found;
    }

    std::vector<json> of(int board, uint64_t id, const std::string& type) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<json> found;
        for (auto& f : got[{board, id}])
            if (f["type"] == type) found.push_back(f);
        return found;
    }

    // Waits for the board's ack of a player's ticks up to `tick`.
    void acked(int board, uint64_t id, uint32_t tick) {
        std::unique_lock<std::mutex> hold(lock);
        bool ok = changed.wait_for(hold, std::chrono::seconds(20), [&] {
            for (auto& f : got[{board, id}])
                if (f["type"] == "ack" && f["tick"] == tick) return true;
            return false;
        });
        EXPECT_TRUE(ok) << "no ack of tick " << tick;
    }
};

void say(Live* l, uint64_t id, const json& frame) { live_frame(l, id, frame.dump()); }

// A player's batch since the last, as its client sends it.
json moves(RacePlayer& p) {
    RaceEvent e = p.batch("", 0, p.sent);
    return json{{"type", "moves"}, {"from", e.from}, {"tick", e.tick}, {"data", e.data}};
}

TEST(Live, TwoBoardsOneRaceDropOnOneReturnOnTheOther) {
    fake_now = T0;
    Boards boards;
    Live* a = boards.add();
    Live* b = boards.add();
    live_opened(a, 1, "127.0.0.1");
    say(a, 1, {{"type", "open"}, {"version", 1}, {"name", "ann"}});
    json opened = boards.wait(0, 1, "opened");
    std::string code = opened["code"];
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of(LIVE_CODE_LETTERS), std::string::npos);
    EXPECT_EQ(opened["secret"].get<std::string>().size(), 32u);
    live_opened(b, 7, "127.0.0.2");
    say(b, 7, {{"type", "join"}, {"version", 1}, {"name", "bob"}, {"code", code}});
    json joined = boards.wait(1, 7, "joined");
    std::string bob_secret = joined["secret"];
    // The home board's clock starts it; both hear it wherever they are.
    json start = boards.wait(0, 1, "start");
    EXPECT_EQ(boards.wait(1, 7, "start"), start);
    uint32_t seed = start["seed"];
    RacePlayer ann(seed, 21), bob(seed, 22);
    uint64_t bob_id = 7;
    Live* bob_board = b;
    int bob_index = 1;
    int round = 0;
    while (!ann.over() || !bob.over()) {
        // A player whose game is over sends nothing more.
        bool ann_on = !ann.over(), bob_on = !bob.over();
        for (int i = 0; i < 30; i++) ann.step(), bob.step();
        fake_now = T0 + RACE_COUNTDOWN_MS + 40 * (int64_t)ann.tick;
        if (ann_on) say(a, 1, moves(ann));
        if (bob_on) say(bob_board, bob_id, moves(bob));
        // The clock goes on only once the boards have taken the batches, as a client keeps up.
        if (ann_on) boards.acked(0, 1, ann.tick);
        if (bob_on) boards.acked(bob_index, bob_id, bob.tick);
        if (++round == 10) {
            // bob's connection drops on board b; he comes back through board a.
            live_closed(b, 7);
            boards.wait(0, 1, "dropped");
            live_opened(a, 3, "127.0.0.2");
            say(a, 3, {{"type", "back"}, {"version", 1}, {"code", code}, {"seat", 1}, {"secret", bob_secret}});
            json back = boards.wait(0, 3, "back");
            boards.wait(0, 1, "returned");
            bob_id = 3;
            bob_board = a;
            bob_index = 0;
            bob.sent = back["streams"][1]["commands"];
            EXPECT_EQ(bob.sent, bob.stream.size());
        }
        if (round == 15) {
            // A spectator on board b comes late and gets the race so far.
            live_opened(b, 9, "127.0.0.3");
            say(b, 9, {{"type", "watch"}, {"version", 1}, {"code", code}});
            json so_far = boards.wait(1, 9, "watching");
            EXPECT_EQ(so_far["state"], "racing");
            EXPECT_EQ(so_far["spectators"], 1);
            EXPECT_GT(so_far["streams"][0]["commands"], 0);
        }
    }
    json result = boards.wait(0, 1, "result");
    EXPECT_EQ(boards.wait(bob_index, bob_id, "result"), result);
    EXPECT_EQ(boards.wait(1, 9, "result"), result);
    EXPECT_EQ(result["points"], json::array({ann.game->score, bob.game->score}));
    EXPECT_TRUE(boards.of(0, 1, "strayed").empty());
    EXPECT_TRUE(boards.of(0, 1, "refused").empty()) << boards.of(0, 1, "refused")[0].dump();
    EXPECT_TRUE(boards.of(0, 3, "refused").empty()) << boards.of(0, 3, "refused")[0].dump();
    // ann saw bob's whole stream, from both of his connections.
    size_t relayed = 0;
    for (auto& m : boards.of(0, 1, "moves")) relayed += m["seat"] == 1;
    EXPECT_GT(relayed, 10u);
    std::unique_lock<std::mutex> hold(boards.lock);
    boards.changed.wait_for(hold, std::chrono::seconds(10), [&] { return !boards.kept.empty(); });
    EXPECT_EQ(boards.kept, std::vector<int>{0});
}

TEST(Live, FirstFramesRefused) {
    fake_now = T0;
    Boards boards;
    Live* a = boards.add();
    struct Case {
        const char* frame;
        const char* said;
    } cases[] = {
        {"not json", "A race's first frame is an open, a join, a watch or a back."},
        {R"({"type":"moves","from":0,"tick":3,"data":""})", "A race's first frame is an open, a join, a watch or a back."},
        {R"({"type":"open","version":2,"name":"ann"})", "This board speaks version 1 of live races: update the game."},
        {R"({"type":"open","version":1})", "A race's first frame needs a \"name\"."},
        {R"({"type":"join","version":1,"code":"BCDFGH","name":"ann"})", "There is no such race."},
        {R"({"type":"watch","version":1,"code":"AEIOUY"})", "There is no such race."},
        {R"({"type":"back","version":1,"code":"BCDFGH","seat":0,"secret":"00"})", "There is no such race."},
    };
    uint64_t id = 100;
    for (auto& c : cases) {
        live_opened(a, ++id, "127.0.0.1");
        live_frame(a, id, c.frame);
        json refused = boards.wait(0, id, "refused");
        EXPECT_EQ(refused["said"], c.said) << c.frame;
        EXPECT_TRUE((boards.closed[{0, id}])) << c.frame;
    }
    // A connection that says nothing is closed once its first frame is late.
    live_opened(a, 200, "127.0.0.1");
    fake_now += 10000;
    EXPECT_EQ(boards.wait(0, 200, "refused")["said"], "A race's first frame did not come in time.");
}

}  // namespace
