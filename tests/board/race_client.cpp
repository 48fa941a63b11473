// A live race's client for the board's tests: opens, joins or watches a race over the board's
// WebSocket and prints every frame it hears as a line, and a player's own points at its game
// over as a line of type "mine". A player plays its own game through the
// rules on the race's clock, moving a block one column left (or right) every other tick so that
// its board fills fast, and streams its commands every 120 ms (3 ticks of the rules' clock) and its hash every
// 25 ticks, as a player's client does.
//   murvo-race-client PORT open NAME | join CODE NAME | watch CODE   [right] [move TICK PORT]
// With "right" a player moves its blocks right instead, so that two players' games differ; with
// "move" it drops its connection after TICK ticks, as a lost link does, goes on playing, and
// comes back on the board of PORT, sending again what that board lacks.
// It ends once it heard the result (0), or when the connection ends first or after three
// minutes (1).
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "keep/wire.h"
#include "rules/deal.h"
#include "rules/game.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

typedef websocket::stream<beast::tcp_stream> Socket;

struct Client {
    asio::io_context io;
    std::string port;
    std::unique_ptr<Socket> ws;
    int generation = 0;    // the connection's: handlers of one left behind do nothing
    asio::steady_timer ticker{io};
    asio::steady_timer deadline{io};
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;
    bool writing = false;
    bool playing = false;  // a seat, not a spectator
    bool right = false;    // moves blocks right rather than left
    int status = 1;

    // The seat, kept to come back with, and where to come back to at which tick.
    std::string code, secret;
    int seat = -1;
    uint32_t move_at = 0;
    std::string move_to;
    bool bound = true;     // the board holds this connection as the seat

    // The player's own game, played on the race's clock.
    Game* game = nullptr;
    RulesState rules{};
    Clock::time_point tick0;
    uint32_t tick = 0;            // ticks run
    int tick_ms = 40;             // the race clock's tick, as the start says
    uint32_t batch_ticks = 3;     // a batch every 120 ms, whatever the tick
    std::vector<WireCommand> stream;
    size_t sent = 0;              // commands sent
    bool over_sent = false;

    void send(const json& frame) {
        outbox.push_back(frame.dump());
        if (!writing) write_next();
    }

    void write_next() {
        if (outbox.empty()) {
            writing = false;
            return;
        }
        writing = true;
        ws->async_write(asio::buffer(outbox.front()), [this, g = generation](beast::error_code ec, size_t) {
            if (g != generation) return;
            if (ec) return fail("write", ec);
            outbox.pop_front();
            write_next();
        });
    }

    void fail(const char* what, beast::error_code ec) {
        fprintf(stderr, "murvo-race-client: %s: %s\n", what, ec.message().c_str());
        io.stop();
    }

    // Connects to the board on `to` and sends the first frame; false when it can't.
    bool connect(const std::string& to, const json& first) {
        generation++;
        ws.reset(new Socket(io));
        outbox.clear();
        writing = false;
        buffer.consume(buffer.size());
        beast::error_code ec;
        asio::ip::tcp::endpoint board(asio::ip::make_address("127.0.0.1"), (unsigned short)atoi(to.c_str()));
        beast::get_lowest_layer(*ws).socket().connect(board, ec);
        if (!ec) ws->handshake("127.0.0.1:" + to, "/race", ec);
        if (ec) {
            fprintf(stderr, "murvo-race-client: can't reach the board on port %s: %s\n", to.c_str(), ec.message().c_str());
            return false;
        }
        ws->text(true);
        send(first);
        read_next();
        return true;
    }

    // Drops the connection as a lost link does, and comes back on another board.
    void move() {
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
        bound = false;
        json back = {{"type", "back"}, {"version", 1}, {"code", code}, {"seat", seat}, {"secret", secret}};
        if (!connect(move_to, back)) io.stop();
    }

    void read_next() {
        ws->async_read(buffer, [this, g = generation](beast::error_code ec, size_t) {
            if (g != generation) return;
            if (ec) return fail("read", ec);
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            printf("%s\n", text.c_str());
            fflush(stdout);
            json frame = json::parse(text, nullptr, false);
            if (frame.is_object()) heard(frame);
            if (status == 0) return;
            read_next();
        });
    }

    void heard(const json& frame) {
        std::string type = frame.value("type", "");
        if ((type == "opened" || type == "joined") && frame.contains("secret")) {
            code = frame.value("code", "");
            seat = frame.value("seat", -1);
            secret = frame.value("secret", "");
        } else if (type == "back" && seat >= 0 && frame.contains("streams")) {
            // Sent again from the first command the board lacks.
            const json& mine = frame["streams"][seat];
            size_t held = 0;
            for (const json& batch : mine.is_array() ? mine : json::array({mine})) held += batch.value("commands", 0u);
            sent = std::min(held, stream.size());
            bound = true;
        } else if (type == "start" && playing && !game) {
            rules = rules_seeded(frame.value("seed", 0u));
            game = game_create();
            Command deal = {CMD_NEW_GAME, 0, 0};
            rules_command(&rules, game, &deal);
            tick0 = Clock::now() + std::chrono::milliseconds(frame.value("countdown_ms", 3000));
            tick_ms = std::max(1, frame.value("tick_ms", 40));
            batch_ticks = (uint32_t)std::max(3, 120 / tick_ms);
            schedule();
        } else if (type == "result") {
            status = 0;
            ticker.cancel();
            deadline.cancel();
            ws->async_close(websocket::close_code::normal, [this](beast::error_code) { io.stop(); });
        }
    }

    void schedule() {
        ticker.expires_at(tick0 + std::chrono::milliseconds((int64_t)tick_ms * (tick + 1)));
        ticker.async_wait([this](beast::error_code ec) {
            if (ec) return;
            step();
            if (!over_sent) schedule();
        });
    }

    // One tick: a block moved one column left every other tick, then the tick; the batch every
    // 120 ms and at the game over, the hash every 25 ticks.
    void step() {
        if (game->state == ST_RUNNING && tick % 2 == 0) {
            bool moved = false;
            for (int r = 0; r < BOARD_ROWS && !moved; r++) {
                for (int i = 1; i < BOARD_COLS && !moved; i++) {
                    // The block's column and the empty one beside it; the cursor takes the left one.
                    int c = right ? BOARD_COLS - 1 - i : i, to = right ? c + 1 : c - 1;
                    if (game->cells[c][r].color && !game->cells[to][r].color) {
                        command(WireCommand{tick, CMD_POINT, (uint8_t)std::min(c, to), (uint8_t)r});
                        command(WireCommand{tick, CMD_SWAP, 0, 0});
                        moved = true;
                    }
                }
            }
        }
        Command t = {CMD_TICK, 0, 0};
        rules_command(&rules, game, &t);
        tick++;
        bool over = game->state == ST_OVER;
        if (move_at && tick == move_at) move();
        if (!bound) {
            // Away: the game goes on, its commands kept for the return.
            over_sent = false;
            return;
        }
        if (tick % batch_ticks == 0 || over) {
            char text[WIRE_TEXT_MAX + 1];
            uint32_t previous = sent > 0 ? stream[sent - 1].tick : 0;
            size_t n = wire_pack(stream.data() + sent, (uint32_t)(stream.size() - sent), previous, text);
            send(json{{"type", "moves"}, {"from", sent}, {"tick", tick}, {"data", std::string(text, n)}});
            sent = stream.size();
        }
        if (tick % WIRE_HASH_TICKS == 0 && !over_sent) {
            char hash[16];
            snprintf(hash, sizeof hash, "%08x", wire_state_hash(game));
            send(json{{"type", "hash"}, {"tick", tick}, {"hash", hash}});
        }
        if (over) {
            // Not a frame: what this player's own play came to, for the test to compare.
            printf("{\"type\":\"mine\",\"points\":%d,\"tick\":%u}\n", game->score, tick);
            fflush(stdout);
        }
        over_sent = over;
    }

    void command(const WireCommand& w) {
        stream.push_back(w);
        Command c = {w.kind, w.col, w.row};
        rules_command(&rules, game, &c);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Client c;
    // The options after the role: "right", and "move TICK PORT".
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "right") {
            c.right = true;
            args.erase(args.begin() + (long)i--);
        } else if (args[i] == "move" && i + 2 < args.size()) {
            c.move_at = (uint32_t)atoi(args[i + 1].c_str());
            c.move_to = args[i + 2];
            args.erase(args.begin() + (long)i, args.begin() + (long)i + 3);
            i--;
        }
    }
    if (args.size() < 3) {
        fprintf(stderr, "usage: murvo-race-client PORT open NAME | join CODE NAME | watch CODE  [right] [move TICK PORT]\n");
        return 2;
    }
    c.port = args[0];
    const std::string& role = args[1];
    json first;
    if (role == "open") first = {{"type", "open"}, {"version", 1}, {"name", args[2]}};
    else if (role == "join" && args.size() > 3) first = {{"type", "join"}, {"version", 1}, {"code", args[2]}, {"name", args[3]}};
    else if (role == "watch") first = {{"type", "watch"}, {"version", 1}, {"code", args[2]}};
    else return 2;
    c.playing = role != "watch";
    c.deadline.expires_after(std::chrono::minutes(3));
    c.deadline.async_wait([&c](beast::error_code e) {
        if (!e) {
            fprintf(stderr, "murvo-race-client: no result within three minutes\n");
            c.io.stop();
        }
    });
    if (!c.connect(c.port, first)) return 1;
    c.io.run();
    free(c.game);
    return c.status;
}
