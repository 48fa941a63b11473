// The board's network layer over Boost.Beast and Asio: the listening socket, every connection
// and its deadlines, the cap on connections, and the pool that does each request's work.
#include "board/net.h"

#include <sched.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Descriptors kept back from connections, for the database, its files and the listener.
constexpr rlim_t DESCRIPTORS_KEPT = 256;
// What a closing connection reads and drops after its last answer, so that a peer still
// sending gets that answer rather than a reset: at most this much, for at most this long.
constexpr size_t LINGER_BYTES = 64 * 1024;
constexpr int LINGER_MS = 2000;
// A buffer read into and kept past its request grows no further than this; what a request
// holds beyond its headers is its body, moved out as it is parsed.
constexpr size_t BUFFER_MAX = NET_HEADERS_MAX + 16 * 1024;

class LiveConnection;

}  // namespace

struct Net {
    NetOptions options;
    NetHandler handler;
    NetAtOnce at_once;
    NetRefusal refusal;
    std::atomic<size_t> live{0};  // connections held
    std::atomic<bool> stopping{false};
    size_t max = 0;
    bool paused = false;  // the listener waits for a connection to close
    int port = 0;
    size_t turn = 0;  // the loop the next connection goes to, on the listener's loop
    // One event loop a network thread, each with its own epoll, so that no loop hands a ready
    // socket to another thread. The first also runs the listener and the signals; a connection
    // stays on the loop it was given. The first is freed before the others, since the accept it
    // has pending holds a socket of another loop; what a closing connection touches above
    // outlives them all.
    std::vector<std::unique_ptr<asio::io_context>> more;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> held;  // loops kept running
    asio::io_context io{1};
    asio::io_context::executor_type accepting;  // the listener's loop: `paused`, `turn`
    tcp::acceptor acceptor;
    asio::steady_timer retry;  // after an accept that failed (no descriptor left)
    asio::signal_set signals;
    std::optional<asio::thread_pool> workers;
    // The live endpoint, and its connections by number, for sends from any thread.
    std::optional<NetLive> live_side;
    std::mutex lives_lock;
    std::unordered_map<uint64_t, std::weak_ptr<LiveConnection>> lives;
    std::atomic<uint64_t> next_live{1};

    explicit Net(const NetOptions& o)
        : options(o), accepting(io.get_executor()), acceptor(accepting), retry(accepting),
          signals(io, SIGINT, SIGTERM) {}
};

namespace {

void accept_next(Net* net);

// A connection's place among those held: taken when it is accepted, given back when it ends,
// which lets a waiting listener accept again. A live stream of any kind holds one.
struct Slot {
    Net* net;
    explicit Slot(Net* n) : net(n) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
        size_t before = net->live.fetch_sub(1);
        if (before < net->max || net->stopping) return;
        Net* n = net;
        asio::post(n->accepting, [n] {
            if (!n->paused || n->live >= n->max) return;
            n->paused = false;
            accept_next(n);
        });
    }
};

bool clean(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// One HTTP/1.1 connection: requests read one at a time, each answered before the next is read,
// so that pipelined requests are answered in order and a connection holds at most one request.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Net* net, tcp::socket socket) : net_(net), slot_(new Slot(net)), socket_(std::move(socket)),
        timer_(socket_.get_executor()), buffer_(BUFFER_MAX) {
        error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // An answer is written at once, as far as the socket takes it, the rest as the peer reads.
        socket_.non_blocking(true, ec);
        tcp::endpoint peer = socket_.remote_endpoint(ec);
        if (!ec) {
            asio::ip::address a = peer.address();
            if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
            peer_ = a.to_string();
        }
    }

    void start() { next(); }

    // The loop the connection is on.
    tcp::socket::executor_type executor() { return socket_.get_executor(); }

  private:
    Net* net_;
    std::unique_ptr<Slot> slot_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned phase_ = 0;  // which deadline the timer holds
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    NetRequest request_;
    std::string out_;  // the answer being written
    bool keep_ = false, head_ = false;
    size_t drained_ = 0;

    // Closes the connection when `ms` pass before the next deadline is set.
    void deadline(int ms) {
        unsigned phase = ++phase_;
        timer_.expires_after(std::chrono::milliseconds(ms));
        timer_.async_wait([self = shared_from_this(), phase](error_code ec) {
            if (!ec && phase == self->phase_) self->close();
        });
    }

    void close() {
        phase_++;
        timer_.cancel();
        error_code ec;
        socket_.close(ec);
    }

    // Waits for the next request's first byte (unless it came with the last) under the idle
    // deadline; an idle connection holds no buffer.
    void next() {
        if (buffer_.size() > 0) {
            headers();
            return;
        }
        buffer_.shrink_to_fit();
        deadline(net_->options.idle_ms);
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
            if (ec) self->close();
            else self->headers();
        });
    }

    void headers() {
        parser_.emplace();
        parser_->header_limit((std::uint32_t)NET_HEADERS_MAX);
        parser_->body_limit(net_->options.body_max);
        deadline(net_->options.header_ms);
        http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
            self->on_headers(ec);
        });
    }

    // What was read of the request so far, for its work or for a refusal's answer.
    void take_request() {
        auto& m = parser_->get();
        request_.method = std::string(m.method_string());
        request_.target = std::string(m.target());
        request_.headers.clear();
        for (auto& f : m) request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        request_.body.clear();
        request_.peer = peer_;
    }

    // The status for a request that could not be read, or 0 when the peer went away or ran
    // out of time, which gets no answer.
    static int refusal_of(error_code ec) {
        if (ec == http::error::header_limit) return 431;
        if (ec == http::error::body_limit) return 413;
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
        if (ec.category() == http::make_error_code(http::error::need_more).category()) return 400;  // a parse error
        return 0;
    }

    void on_headers(error_code ec) {
        if (ec) {
            failed(ec);
            return;
        }
        take_request();
        auto& m = parser_->get();
        // One length, said one way: a request that a proxy could read as two is refused.
        size_t lengths = m.count(http::field::content_length), codings = m.count(http::field::transfer_encoding);
        if (lengths > 1 || (codings > 0 && (lengths > 0 || codings > 1 || !parser_->chunked()))) {
            refuse(400);
            return;
        }
        // An Upgrade request to the live endpoint's path takes the socket and the slot over.
        if (net_->live_side && parser_->is_done() && websocket::is_upgrade(m) && live_path()) {
            upgrade();
            return;
        }
        if (parser_->is_done()) {
            work();
            return;
        }
        if (m.version() >= 11 && beast::iequals(m[http::field::expect], "100-continue")) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            deadline(net_->options.write_ms);
            asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, size_t) {
                if (ec) self->close();
                else self->body();
            });
            return;
        }
        body();
    }

    bool live_path() {
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;
        net_target(request_.target, &path, &query);
        return path == net_->live_side->path;
    }

    void upgrade();

    void body() {
        deadline(net_->options.body_ms);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
            if (ec) self->failed(ec);
            else self->work();
        });
    }

    void failed(error_code ec) {
        int status = refusal_of(ec);
        if (status == 0) {
            close();
            return;
        }
        take_request();
        refuse(status);
    }

    void refuse(int status) {
        NetAnswer answer;
        net_->refusal(status, request_, &answer);
        keep_ = false;
        head_ = false;
        send(answer);
    }

    // Answers a kept table at once, or hands the request to a worker; the connection waits,
    // reading nothing, for its answer, which comes back to it on its own turn.
    void work() {
        auto& m = parser_->get();
        keep_ = m.keep_alive();
        head_ = m.method() == http::verb::head;
        request_.body = std::move(m.body());
        parser_.reset();
        phase_++;
        timer_.cancel();
        if (net_->at_once) {
            NetAnswer answer;
            if (net_->at_once(request_, &answer)) {
                send(answer);
                return;
            }
        }
        asio::post(*net_->workers, [self = shared_from_this(), q = std::move(request_)]() mutable {
            auto answer = std::make_shared<NetAnswer>();
            try {
                self->net_->handler(q, answer.get());
            } catch (...) {
                *answer = NetAnswer();
                self->net_->refusal(500, q, answer.get());
            }
            asio::post(self->socket_.get_executor(), [self, answer] { self->send(*answer); });
        });
    }

    void send(const NetAnswer& answer) {
        int status = answer.status;
        bool bodiless = status == 204 || status == 304 || status < 200;
        out_.clear();
        out_.reserve(256 + answer.body.size());
        out_ += "HTTP/1.1 ";
        out_ += std::to_string(status);
        out_ += ' ';
        beast::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
        out_.append(reason.data(), reason.size());
        out_ += "\r\n";
        for (auto& h : answer.headers) {
            if (!clean(h.first) || !clean(h.second)) continue;
            out_ += h.first;
            out_ += ": ";
            out_ += h.second;
            out_ += "\r\n";
        }
        if (!bodiless) {
            out_ += "Content-Length: ";
            out_ += std::to_string(answer.body.size());
            out_ += "\r\n";
        }
        if (!keep_) out_ += "Connection: close\r\n";
        out_ += "\r\n";
        if (!bodiless && !head_) out_ += answer.body;
        error_code ec;
        size_t sent = socket_.write_some(asio::buffer(out_), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec = {};
            sent = 0;
        }
        if (ec || sent == out_.size()) {
            on_sent(ec);
            return;
        }
        // What the socket did not take is written as the peer reads it, under a deadline.
        deadline(net_->options.write_ms);
        asio::async_write(socket_, asio::buffer(out_.data() + sent, out_.size() - sent),
                          [self = shared_from_this()](error_code e, size_t) { self->on_sent(e); });
    }

    void on_sent(error_code ec) {
        if (out_.capacity() > 4096) std::string().swap(out_);
        if (ec) {
            close();
            return;
        }
        if (keep_) {
            next();
            return;
        }
        // The last answer: no more is sent, and what the peer still sends is read and dropped
        // for a moment, so that the answer reaches it.
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        buffer_.shrink_to_fit();
        drained_ = 0;
        deadline(LINGER_MS);
        drain();
    }

    void drain() {
        socket_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ >= LINGER_BYTES) {
                self->close();
                return;
            }
            self->drain();
        });
    }

    std::string peer_;
};

// One WebSocket of the live endpoint: text frames read one at a time under the frame cap and
// the rate, handed to the live side; frames to send queued and written in order.
class LiveConnection : public std::enable_shared_from_this<LiveConnection> {
  public:
    LiveConnection(Net* net, tcp::socket socket, std::unique_ptr<Slot> slot, NetRequest request)
        : net_(net), slot_(std::move(slot)), ws_(std::move(socket)), request_(std::move(request)),
          id_(net->next_live++) {}

    void start(http::request<http::string_body> upgrade) {
        const NetLive& live = *net_->live_side;
        websocket::stream_base::timeout t;
        t.handshake_timeout = std::chrono::milliseconds(live.handshake_ms);
        t.idle_timeout = std::chrono::milliseconds(live.idle_ms);
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.read_message_max(NET_FRAME_MAX);
        ws_.auto_fragment(false);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
            r.set(http::field::server, "murvo-board");
        }));
        {
            std::lock_guard<std::mutex> hold(net_->lives_lock);
            net_->lives[id_] = shared_from_this();
        }
        ws_.async_accept(upgrade, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->gone();
                return;
            }
            self->open_ = true;
            self->net_->live_side->opened(self->id_, self->request_);
            self->request_ = NetRequest();  // an idle WebSocket holds no copy of its headers
            if (!self->out_.empty() && !self->writing_) self->write();
            self->read();
        });
    }

    // Queues a frame; on the connection's own loop.
    void queue(std::string text, bool close) {
        if (closing_ || ended_) return;
        queued_ += text.size();
        if (queued_ > NET_LIVE_QUEUE_MAX) {
            // A reader this slow holds the board's memory: it goes.
            end();
            return;
        }
        out_.emplace_back(std::move(text));
        if (close) closing_ = true;
        if (!writing_ && open_) write();
    }

    tcp::socket::executor_type executor() { return ws_.get_executor(); }

  private:
    Net* net_;
    std::unique_ptr<Slot> slot_;
    websocket::stream<tcp::socket> ws_;
    NetRequest request_;
    uint64_t id_;
    beast::flat_buffer in_;
    std::deque<std::string> out_;
    size_t queued_ = 0;
    bool writing_ = false, closing_ = false, open_ = false, ended_ = false;
    // When each of the last NET_FRAMES_PER_SECOND frames came, a ring: one more within a second
    // of the oldest is a flood.
    std::chrono::steady_clock::time_point came_[NET_FRAMES_PER_SECOND] = {};
    size_t frames_ = 0;

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(error_code ec) {
        if (ec) {
            gone();
            return;
        }
        auto now = std::chrono::steady_clock::now();
        auto& oldest = came_[frames_ % NET_FRAMES_PER_SECOND];
        bool flood = frames_ >= (size_t)NET_FRAMES_PER_SECOND && now - oldest < std::chrono::seconds(1);
        oldest = now;
        frames_++;
        if (flood || !ws_.got_text()) {
            in_.clear();
            refuse(flood ? NET_LIVE_FLOOD : NET_LIVE_BINARY);
            return;
        }
        std::string text = beast::buffers_to_string(in_.data());
        in_.clear();
        if (in_.capacity() > NET_FRAME_MAX) in_.shrink_to_fit();
        if (!closing_) net_->live_side->frame(id_, std::move(text));
        read();
    }

    void refuse(int why) {
        const NetLive& live = *net_->live_side;
        std::string said = live.refusal ? live.refusal(why) : std::string();
        if (said.empty()) end();
        else queue(std::move(said), true);
        // What else comes is read and dropped until the close is done.
        drain();
    }

    void drain() {
        ws_.async_read(in_, [self = shared_from_this()](error_code ec, size_t) {
            self->in_.clear();
            if (ec) self->gone();
            else self->drain();
        });
    }

    void write() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](error_code ec, size_t) {
            self->writing_ = false;
            self->queued_ -= self->out_.front().size();
            self->out_.pop_front();
            if (ec) {
                self->end();
                return;
            }
            if (!self->out_.empty()) self->write();
            else if (self->closing_) self->close_politely();
        });
    }

    void close_politely() {
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) { self->end(); });
    }

    // Closes the socket at once; the pending read ends with an error, which reports it gone.
    void end() {
        if (ended_) return;
        ended_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        gone();
    }

    // Told once, when the connection is done for.
    void gone() {
        if (reported_) return;
        reported_ = true;
        {
            std::lock_guard<std::mutex> hold(net_->lives_lock);
            net_->lives.erase(id_);
        }
        if (open_) net_->live_side->closed(id_);
        if (!ended_) {
            ended_ = true;
            error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
        }
    }
    bool reported_ = false;
};

void Connection::upgrade() {
    NetAnswer answer;
    if (net_->live_side->accept && !net_->live_side->accept(request_, &answer)) {
        keep_ = false;
        head_ = false;
        parser_.reset();
        send(answer);
        return;
    }
    phase_++;
    timer_.cancel();
    auto live = std::make_shared<LiveConnection>(net_, std::move(socket_), std::move(slot_), std::move(request_));
    live->start(parser_->release());
    parser_.reset();
}

void accept_next(Net* net) {
    size_t loop = net->turn++ % (net->more.size() + 1);
    asio::io_context& on = loop == 0 ? net->io : *net->more[loop - 1];
    net->acceptor.async_accept(on, [net](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !net->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, most likely: try again in a moment rather than spin.
            net->retry.expires_after(std::chrono::milliseconds(50));
            net->retry.async_wait([net](error_code e) {
                if (!e) accept_next(net);
            });
            return;
        }
        size_t now = ++net->live;
        // The connection starts on its own loop, which alone touches it from then on.
        auto connection = std::make_shared<Connection>(net, std::move(socket));
        asio::post(connection->executor(), [connection] { connection->start(); });
        if (now >= net->max) {
            net->paused = true;
            return;
        }
        accept_next(net);
    });
}

// Raises the open files' soft limit to its hard one, as any user may; the descriptors the
// process may hold.
rlim_t descriptors() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur != r.rlim_max) {
        struct rlimit raised = r;
        raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? (rlim_t)1 << 20 : r.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return r.rlim_cur == RLIM_INFINITY ? (rlim_t)1 << 20 : r.rlim_cur;
}

// The event loop's threads: they read, parse, answer kept tables and write, while the workers
// wait on the database and the rules; half the cores the process may run on, at most 8.
int network_threads() {
    cpu_set_t set;
    int cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = (int)std::thread::hardware_concurrency();
    return std::max(1, std::min(8, cores / 2));
}

}  // namespace

Net* net_open(const NetOptions& options, NetHandler handler, NetAtOnce at_once, NetRefusal refusal,
              std::string* why) {
    auto net = std::make_unique<Net>(options);
    if (net->options.network_threads <= 0) net->options.network_threads = network_threads();
    net->handler = std::move(handler);
    net->at_once = std::move(at_once);
    net->refusal = std::move(refusal);
    rlim_t fds = descriptors();
    size_t usable = fds > DESCRIPTORS_KEPT * 2 ? (size_t)(fds - DESCRIPTORS_KEPT) : (size_t)fds / 2;
    net->max = std::max<size_t>(1, std::min(options.connections_max, usable));
    error_code ec;
    tcp::resolver resolver(net->io);
    auto found = resolver.resolve(options.address, std::to_string(options.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        *why = "can't listen on " + options.address + ": " + (ec ? ec.message() : "no such address");
        return nullptr;
    }
    tcp::endpoint at = found.begin()->endpoint();
    net->acceptor.open(at.protocol(), ec);
    if (!ec) net->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) net->acceptor.bind(at, ec);
    if (!ec) net->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *why = "can't listen on " + options.address + " port " + std::to_string(options.port) + ": " + ec.message();
        return nullptr;
    }
    net->port = net->acceptor.local_endpoint(ec).port();
    net->workers.emplace((size_t)std::max(1, options.workers));
    for (int i = 1; i < net->options.network_threads; i++) {
        net->more.push_back(std::make_unique<asio::io_context>(1));
        net->held.push_back(asio::make_work_guard(*net->more.back()));
    }
    return net.release();
}

void net_live(Net* net, NetLive live) { net->live_side.emplace(std::move(live)); }

bool net_live_send(Net* net, uint64_t id, std::string text, bool close) {
    std::shared_ptr<LiveConnection> live;
    {
        std::lock_guard<std::mutex> hold(net->lives_lock);
        auto it = net->lives.find(id);
        if (it == net->lives.end()) return false;
        live = it->second.lock();
    }
    if (!live) return false;
    asio::post(live->executor(), [live, t = std::move(text), close]() mutable { live->queue(std::move(t), close); });
    return true;
}

int net_port(const Net* net) { return net->port; }

size_t net_connections_max(const Net* net) { return net->max; }

void net_run(Net* net) {
    net->signals.async_wait([net](error_code ec, int) {
        if (ec) return;
        asio::post(net->accepting, [net] {
            error_code e;
            net->acceptor.close(e);
            net->retry.cancel();
        });
        net->io.stop();
        for (auto& loop : net->more) loop->stop();
    });
    asio::post(net->accepting, [net] { accept_next(net); });
    std::vector<std::thread> others;
    for (auto& loop : net->more) others.emplace_back([l = loop.get()] { l->run(); });
    net->io.run();
    for (auto& t : others) t.join();
    // The work handed out is done before the caller frees what it works on; its answers are
    // not sent.
    net->stopping = true;
    net->workers->join();
}

void net_free(Net* net) {
    net->stopping = true;
    if (net->workers) net->workers->join();
    delete net;
}

std::string net_header(const NetRequest& request, const char* name) {
    for (auto it = request.headers.rbegin(); it != request.headers.rend(); ++it)
        if (beast::iequals(it->first, name)) return it->second;
    return std::string();
}

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(const std::string& s, size_t from, size_t to, bool plus_space) {
    std::string d;
    d.reserve(to - from);
    for (size_t i = from; i < to; i++) {
        char c = s[i];
        if (c == '%' && i + 2 < to && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            d += (char)(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (c == '+' && plus_space) {
            d += ' ';
        } else {
            d += c;
        }
    }
    return d;
}

}  // namespace

void net_target(const std::string& target, std::string* path,
                std::vector<std::pair<std::string, std::string>>* query) {
    size_t mark = target.find('?');
    size_t end = mark == std::string::npos ? target.size() : mark;
    *path = decoded(target, 0, end, false);
    query->clear();
    if (mark == std::string::npos) return;
    size_t at = mark + 1;
    while (at <= target.size()) {
        size_t amp = target.find('&', at);
        if (amp == std::string::npos) amp = target.size();
        if (amp > at) {
            size_t eq = target.find('=', at);
            if (eq == std::string::npos || eq > amp) eq = amp;
            query->emplace_back(decoded(target, at, eq, true), eq < amp ? decoded(target, eq + 1, amp, true) : "");
        }
        at = amp + 1;
    }
}
