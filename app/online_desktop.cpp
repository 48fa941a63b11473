// The desktop's WebSocket to the board for a live race (Boost.Beast over Asio, headers only), on a
// thread of its own with its own event loop; the queues between that thread and the game's; the
// waits before connecting again after a drop. The only file of the game that sees Boost.
#include "online_desktop.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "online.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The longest a connection may take to come up (the name looked up, the connection, the
// upgrade), and the quiet after which the board is pinged and, still silent, left for dead.
constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
constexpr auto IDLE_LIMIT = std::chrono::seconds(10);
// The race so far, which a return or a late watcher gets in one frame, fits in this.
constexpr size_t FRAME_MAX = 4u << 20;
// The waits before connecting again: doubled after each failure up to the most, so that a
// player who drops is back well within the board's 20 s.
constexpr int WAIT_FIRST_MS = 250, WAIT_MOST_MS = 2000;
// The longest a stop waits for the connection's thread to end.
constexpr auto STOP_WAIT = std::chrono::seconds(2);

// What the network's thread hands the game's, in the order it happened.
enum : int { ITEM_UP, ITEM_FRAME, ITEM_DOWN, ITEM_TROUBLE };
struct Item {
    int kind;
    std::string text;  // the frame, or what the shell says
};

// A frame the game's thread gave for the connection it last heard come up: a frame meant for a
// connection that has since dropped is not sent on the next, whose first frame must be the
// client's return.
struct Out {
    uint64_t connection;
    std::string text;
};

struct Connection;

struct Transport {
    RaceAddress where;
    std::string board;  // as the player named it, for what is said
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    std::mutex lock;  // guards `in`, `out` and `ended`
    std::vector<Item> in;
    std::vector<Out> out;
    bool ended = false;  // the thread's loop has returned
    std::condition_variable ending;

    // The network's thread's own.
    std::shared_ptr<Connection> current;  // the connection coming up or up, or null between two
    uint64_t connections = 0;             // connections that came up
    bool finishing = false;               // the race is over: no more connections
    bool said_trouble = false;            // the board could not be reached, said since it last was
    int wait_ms = WAIT_FIRST_MS;
    asio::steady_timer retry{io};

    // The game's thread's own.
    uint64_t heard_up = 0;  // connections handed to the client as up
    bool up = false;
    bool told_finish = false;
};

Transport* transport;

void hand_in(Transport* t, int kind, std::string text) {
    std::lock_guard<std::mutex> hold(t->lock);
    t->in.push_back(Item{kind, std::move(text)});
}

void connect(Transport* t);

// One WebSocket, from its first step to its drop; the handlers in flight keep it alive.
struct Connection : std::enable_shared_from_this<Connection> {
    Transport* t;
    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> ws;
    websocket::response_type answer;  // the board's answer to the upgrade
    beast::flat_buffer buffer;
    std::deque<std::string> queue;  // frames to send, the first being sent while `writing`
    uint64_t number = 0;            // its place among the connections that came up
    bool open = false, dead = false, writing = false, closing = false;

    explicit Connection(Transport* transport) : t(transport), resolver(transport->io), ws(transport->io) {}

    void start() {
        auto self = shared_from_this();
        beast::get_lowest_layer(ws).expires_after(CONNECT_LIMIT);
        resolver.async_resolve(t->where.host, t->where.port,
                               [self](beast::error_code ec, tcp::resolver::results_type found) {
                                   if (ec) return self->drop(ec);
                                   self->reach(found);
                               });
    }

    void reach(const tcp::resolver::results_type& found) {
        auto self = shared_from_this();
        beast::get_lowest_layer(ws).async_connect(found, [self](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->drop(ec);
            self->upgrade();
        });
    }

    void upgrade() {
        auto self = shared_from_this();
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "murvo"); }));
        const RaceAddress& w = t->where;
        bool plain_port = w.port == (w.tls ? "443" : "80");
        std::string host = w.host.find(':') != std::string::npos ? "[" + w.host + "]" : w.host;
        if (!plain_port) host += ":" + w.port;
        ws.async_handshake(answer, host, w.path, [self](beast::error_code ec) {
            if (ec) return self->drop(ec);
            self->opened();
        });
    }

    void opened() {
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = CONNECT_LIMIT;
        limits.idle_timeout = IDLE_LIMIT;
        limits.keep_alive_pings = true;
        ws.set_option(limits);
        ws.read_message_max(FRAME_MAX);
        ws.text(true);
        open = true;
        number = ++t->connections;
        t->said_trouble = false;
        t->wait_ms = WAIT_FIRST_MS;
        hand_in(t, ITEM_UP, std::string());
        read();
        flush();
    }

    void read() {
        auto self = shared_from_this();
        ws.async_read(buffer, [self](beast::error_code ec, size_t) {
            if (ec) return self->drop(ec);
            // Every message is a text frame; anything else is no message of the race.
            if (self->ws.got_text()) hand_in(self->t, ITEM_FRAME, beast::buffers_to_string(self->buffer.data()));
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }

    // Sends the next frame waiting; with none and the race over, closes.
    void flush() {
        if (!open || writing || closing) return;
        auto self = shared_from_this();
        if (queue.empty()) {
            if (!t->finishing) return;
            closing = true;
            ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
            return;
        }
        writing = true;
        ws.async_write(asio::buffer(queue.front()), [self](beast::error_code ec, size_t) {
            self->writing = false;
            if (ec) return self->drop(ec);
            self->queue.pop_front();
            self->flush();
        });
    }

    // What a connection that never came up says to the player.
    std::string trouble(const beast::error_code& ec) const {
        std::string at = "can't reach the board at " + t->board + ": ";
        if (ec == websocket::error::upgrade_declined) {
            std::string status = std::to_string(answer.result_int());
            if (!answer.reason().empty()) status += " " + std::string(answer.reason());
            // The board's own words, when it gave them.
            nlohmann::json said = nlohmann::json::parse(answer.body(), nullptr, false);
            if (said.is_object() && said.contains("error") && said["error"].is_string())
                return at + said["error"].get<std::string>() + " (it answered " + status + ")";
            return at + "it answered " + status + " where its races should be";
        }
        if (ec == beast::error::timeout) return at + "it did not answer within " + std::to_string(CONNECT_LIMIT.count()) + " s";
        return at + ec.message();
    }

    // The connection ends, by a failure, the board's close or the race's end; unless the race
    // is over, another is tried after a wait.
    void drop(const beast::error_code& ec) {
        if (dead) return;
        dead = true;
        bool was_open = open;
        open = false;
        beast::error_code ignored;
        resolver.cancel();
        beast::get_lowest_layer(ws).socket().close(ignored);
        if (t->current.get() == this) t->current.reset();
        if (t->finishing) return;
        if (was_open) {
            hand_in(t, ITEM_DOWN, std::string());
        } else if (!t->said_trouble) {
            t->said_trouble = true;
            hand_in(t, ITEM_TROUBLE, trouble(ec));
        }
        Transport* to = t;
        to->retry.expires_after(std::chrono::milliseconds(to->wait_ms));
        to->wait_ms = std::min(to->wait_ms * 2, WAIT_MOST_MS);
        to->retry.async_wait([to](beast::error_code waited) {
            if (!waited && !to->finishing) connect(to);
        });
    }
};

void connect(Transport* t) {
    t->current = std::make_shared<Connection>(t);
    t->current->start();
}

// On the network's thread: the frames the game's thread gave go to the connection they were
// given for, if it is still up.
void take_out(Transport* t) {
    std::vector<Out> got;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        got.swap(t->out);
    }
    Connection* c = t->current.get();
    if (!c) return;
    for (Out& o : got)
        if (c->open && o.connection == c->number) c->queue.push_back(std::move(o.text));
    c->flush();
}

// On the network's thread: the race is over; what waits goes, then the connection closes.
void finish(Transport* t) {
    take_out(t);
    t->finishing = true;
    t->retry.cancel();
    t->work.reset();
    std::shared_ptr<Connection> c = t->current;
    if (c && c->open)
        c->flush();
    else if (c)
        c->drop(beast::error_code());
}

// On the network's thread: ends at once, whatever is in flight.
void end_now(Transport* t) {
    t->finishing = true;
    t->retry.cancel();
    t->work.reset();
    std::shared_ptr<Connection> c = t->current;
    if (c) c->drop(beast::error_code());
}

bool lower_equal(const std::string& a, size_t at, const char* b) {
    for (size_t i = 0; b[i]; i++)
        if (at + i >= a.size() || tolower((unsigned char)a[at + i]) != b[i]) return false;
    return true;
}

}  // namespace

bool online_address(const std::string& board, RaceAddress* to, std::string* why) {
    struct Scheme {
        const char* name;
        bool tls;
        const char* port;
    };
    static const Scheme schemes[] = {
        {"http://", false, "80"}, {"https://", true, "443"}, {"ws://", false, "80"}, {"wss://", true, "443"}};
    const Scheme* scheme = nullptr;
    for (const Scheme& s : schemes)
        if (lower_equal(board, 0, s.name)) scheme = &s;
    if (!scheme) {
        *why = "'" + board + "' is not a board's address: it begins with http:// or https://";
        return false;
    }
    size_t at = strlen(scheme->name);
    size_t slash = board.find_first_of("/?#", at);
    std::string authority = board.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    std::string path = slash == std::string::npos || board[slash] != '/' ? "/" : board.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.back() != '/') path += '/';
    RaceAddress a{scheme->tls, std::string(), scheme->port, path + "race"};
    if (authority.find('@') != std::string::npos) {
        *why = "'" + board + "' is not a board's address: it names a user";
        return false;
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            *why = "'" + board + "' is not a board's address: its IPv6 address has no ']'";
            return false;
        }
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *why = "'" + board + "' is not a board's address: something follows its IPv6 address";
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) {
        *why = "'" + board + "' is not a board's address: it names no host";
        return false;
    }
    if (!port.empty()) {
        bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) {
            *why = "'" + board + "' is not a board's address: '" + port + "' is not a port";
            return false;
        }
        a.port = port;
    }
    *to = a;
    return true;
}

bool online_desktop_start(const std::string& board, std::string* why) {
    RaceAddress where;
    if (!online_address(board, &where, why)) return false;
    if (where.tls) {
        *why = "races through " + board + " would need TLS, which the desktop does not speak: name the board by its ws:// or http:// address";
        return false;
    }
    if (transport) online_desktop_stop();
    Transport* t = new Transport;
    t->where = where;
    t->board = board;
    asio::post(t->io, [t] { connect(t); });
    t->thread = std::thread([t] {
        t->io.run();
        std::lock_guard<std::mutex> hold(t->lock);
        t->ended = true;
        t->ending.notify_all();
    });
    transport = t;
    return true;
}

void online_desktop_pump(std::vector<std::string>* said) {
    Transport* t = transport;
    if (!t) return;
    std::vector<Item> got;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        got.swap(t->in);
    }
    for (Item& item : got) switch (item.kind) {
        case ITEM_UP:
            t->heard_up++;
            t->up = true;
            online_connected();
            break;
        case ITEM_FRAME: online_frame_in(item.text); break;
        case ITEM_DOWN:
            t->up = false;
            online_disconnected();
            break;
        case ITEM_TROUBLE: said->push_back(std::move(item.text)); break;
        }
    if (t->up) {
        std::vector<Out> outs;
        std::string text;
        while (online_frame_out(&text)) outs.push_back(Out{t->heard_up, std::move(text)});
        if (!outs.empty()) {
            {
                std::lock_guard<std::mutex> hold(t->lock);
                for (Out& o : outs) t->out.push_back(std::move(o));
            }
            asio::post(t->io, [t] { take_out(t); });
        }
    }
    if (!t->told_finish && online_finished()) {
        t->told_finish = true;
        asio::post(t->io, [t] { finish(t); });
    }
}

bool online_desktop_up() { return transport && transport->up; }

void online_desktop_stop() {
    Transport* t = transport;
    if (!t) return;
    transport = nullptr;
    asio::post(t->io, [t] { end_now(t); });
    // A name still being looked up holds the loop until the lookup ends: a quit does not wait
    // for that, and leaves the thread to the process's end.
    bool ended;
    {
        std::unique_lock<std::mutex> hold(t->lock);
        ended = t->ending.wait_for(hold, STOP_WAIT, [t] { return t->ended; });
    }
    if (!ended) {
        t->thread.detach();
        return;
    }
    t->thread.join();
    delete t;
}
