// The live races' floor: a bare relay on one thread of Boost.Beast that speaks the relaying part
// of the race protocol (open, join, watch, start, moves passed on to the opponent and the
// spectators, acks) and plays no rules and keeps nothing, for the load client to measure beside
// the board.
//   murvo-race-relay PORT [ADDRESS]   (port 0 for any free one, 127.0.0.1 unless given; it prints
//   the address it serves on)
#include <signal.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using error_code = boost::system::error_code;

namespace {

struct Session;

// Ownership runs both ways here: a Session holds its Race and the Race holds its seated Sessions,
// so a seated pair keeps itself alive until read() clears the seat when the connection ends.
// Watchers are weak, so being listed here doesn't keep a spectator's session alive.
struct Race {
    std::shared_ptr<Session> seat[2];
    std::vector<std::weak_ptr<Session>> watchers;
    // Per seat, the command count reached by the last moves message, sent back in the ack.
    uint32_t commands[2] = {0, 0};
};

// Shared by all sessions without a lock, because every handler runs on the one thread inside
// io.run().
std::map<std::string, std::shared_ptr<Race>> races;
unsigned long long codes = 0;

struct Session : std::enable_shared_from_this<Session> {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer in;
    std::deque<std::shared_ptr<const std::string>> out;
    // `writing` is true while an async_write is in flight. Once a read or write fails, `open` goes
    // false and send() drops whatever it is given.
    bool writing = false, open = true;
    std::shared_ptr<Race> race;
    // 0 for the opener, 1 for the joiner; -1 until then and for watchers, which is why their moves
    // are ignored.
    int seat = -1;

    explicit Session(tcp::socket s) : ws(std::move(s)) {}

    void start() {
        // Sends small messages at once instead of letting the kernel hold them back to merge them,
        // which would show up in measured latency.
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message over 4096 bytes fails the read, which ends the session through read()'s error
        // path.
        ws.read_message_max(4096);
        // The handlers' copies of `self` keep the session alive between operations, so it must
        // already be owned by a shared_ptr, as accept() arranges. If the handshake fails, the last
        // copy goes and the session is destroyed.
        auto self = shared_from_this();
        ws.async_accept([self](error_code ec) {
            if (ec) return;
            self->ws.text(true);
            self->read();
        });
    }

    // Beast allows one outstanding write per stream, so text is queued and a write starts only
    // when none is running; write() then drains the rest in order.
    void send(std::shared_ptr<const std::string> text) {
        if (!open) return;
        out.push_back(std::move(text));
        if (!writing) write();
    }

    void write() {
        writing = true;
        auto self = shared_from_this();
        // The buffer only points at the string, so the front entry stays queued until the write
        // completes and is popped in the handler.
        ws.async_write(asio::buffer(*out.front()), [self](error_code ec, size_t) {
            self->writing = false;
            if (ec) {
                self->open = false;
                return;
            }
            self->out.pop_front();
            if (!self->out.empty() && self->open) self->write();
        });
    }

    void read() {
        auto self = shared_from_this();
        ws.async_read(in, [self](error_code ec, size_t) {
            if (ec) {
                self->open = false;
                // Breaks the Session-Race ownership cycle; without it neither would be freed, and
                // to_all() would keep addressing a dead seat.
                if (self->race && self->seat >= 0) self->race->seat[self->seat].reset();
                return;
            }
            auto data = self->in.data();
            std::string text(static_cast<const char*>(data.data()), data.size());
            // async_read appends to the buffer, so without this the next message would arrive
            // glued to this one.
            self->in.consume(self->in.size());
            self->message(text);
            self->read();
        });
    }

    // Pass the sender's seat as `except` to skip it, or -1 to reach both seats. One serialized
    // string is shared by all recipients, and expired watchers are skipped.
    void to_all(const std::shared_ptr<Race>& r, const std::shared_ptr<const std::string>& text, int except) {
        for (int s = 0; s < 2; s++)
            if (s != except && r->seat[s]) r->seat[s]->send(text);
        for (auto& w : r->watchers)
            if (auto p = w.lock()) p->send(text);
    }

    void message(const std::string& text) {
        json j = json::parse(text, nullptr, false);
        // With exceptions off, bad JSON comes back as a discarded value. Non-objects are dropped
        // too, since value() throws on them.
        if (j.is_discarded() || !j.is_object()) return;
        std::string type = j.value("type", "");
        if (type == "open" && !race) {
            static const char letters[] = "BCDFGHJKLMNPQRSTVWXZ";
            std::string code;
            // Writes the counter in base 20, lowest digit first, padded to six letters: 0 gives
            // BBBBBB, 1 gives CBBBBB, 21 gives CCBBBB. Codes repeat after 20^6 = 64,000,000 opens.
            for (unsigned long long n = codes++, i = 0; i < 6; i++, n /= 20) code += letters[n % 20];
            race = std::make_shared<Race>();
            races[code] = race;
            seat = 0;
            race->seat[0] = shared_from_this();
            send(std::make_shared<const std::string>(json{{"type", "opened"}, {"code", code}, {"seat", 0}}.dump()));
        } else if ((type == "join" || type == "watch") && !race) {
            auto it = races.find(j.value("code", ""));
            if (it == races.end()) return;
            race = it->second;
            if (type == "join") {
                seat = 1;
                race->seat[1] = shared_from_this();
                send(std::make_shared<const std::string>(
                    json{{"type", "joined"}, {"code", it->first}, {"seat", 1}}.dump()));
                // Queued after "joined", so the joiner learns its seat before the race starts.
                to_all(race,
                       std::make_shared<const std::string>(
                           json{{"type", "start"}, {"seed", 1}, {"names", {"a", "b"}}, {"countdown_ms", 3000}}.dump()),
                       -1);
            } else {
                race->watchers.push_back(weak_from_this());
                send(std::make_shared<const std::string>(
                    json{{"type", "watching"}, {"code", it->first}, {"state", "waiting"}}.dump()));
            }
        } else if (type == "moves" && race && seat >= 0) {
            uint32_t from = j.value("from", 0u), tick = j.value("tick", 0u);
            std::string data = j.value("data", "");
            // Two characters of data make one command: from 10 with 8 characters gives 14. The
            // count is set, not added to, so a repeated message leaves it unchanged.
            race->commands[seat] = from + (uint32_t)data.size() / 2;
            to_all(race,
                   std::make_shared<const std::string>(
                       json{{"type", "moves"}, {"seat", seat}, {"from", from}, {"tick", tick}, {"data", data}}.dump()),
                   seat);
            send(std::make_shared<const std::string>(
                json{{"type", "ack"}, {"commands", race->commands[seat]}, {"tick", tick}}.dump()));
        }
    }
};

// Takes one connection, then arms itself again, even after an error. The handler keeps a
// reference, so the acceptor must outlive io.run(), as main's local does.
void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<Session>(std::move(socket))->start();
        accept(acceptor);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: murvo-race-relay PORT [ADDRESS]\n");
        return 2;
    }
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    asio::io_context io{1};
    error_code ec;
    auto address = asio::ip::make_address(argc > 2 ? argv[2] : "127.0.0.1", ec);
    if (ec) {
        // argv[2] is present here, because the default address always parses.
        fprintf(stderr, "murvo-race-relay: %s is not an address\n", argv[2]);
        return 2;
    }
    tcp::acceptor acceptor(io, tcp::endpoint(address, (unsigned short)atoi(argv[1])));
    accept(acceptor);
    // Asks the socket for its port, since with PORT 0 the system picks one.
    printf("murvo-race-relay: serving on http://%s:%d/\n", address.to_string().c_str(), acceptor.local_endpoint().port());
    // Piped stdout is block-buffered, so a program waiting for this line wouldn't see it without
    // the flush.
    fflush(stdout);
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&io](error_code, int) { io.stop(); });
    io.run();
    return 0;
}
