// The desktop's transport for a live race against a stand-in board on 127.0.0.1: frames both
// ways in order, a drop and the connection that comes back, the close at the race's end, a
// board that is not there or takes no race, and the boards' addresses it reads. The client is a
// stand-in too, which only notes what it hears.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../app/online.h"
#include "../app/online_desktop.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The stand-in client: what it heard, in order, and what it has to send; each connection that
// comes up first sends "hello", as the real client's ask or return goes first.
namespace {
std::vector<std::string> heard;
std::deque<std::string> to_send;
bool finished;
}  // namespace

void online_begin(const OnlineStart&) {}
void online_connected() {
    heard.push_back("up");
    to_send.push_front("hello");
}
void online_disconnected() { heard.push_back("down"); }
void online_frame_in(const std::string& text) { heard.push_back("in " + text); }
bool online_frame_out(std::string* text) {
    if (to_send.empty()) return false;
    *text = to_send.front();
    to_send.pop_front();
    return true;
}
std::string online_code() { return std::string(); }
std::string online_link(const std::string&) { return std::string(); }
std::string online_new_token() { return std::string(); }
bool online_finished() { return finished; }

namespace {

// A stand-in for the board's races: takes connections one at a time on the test's thread.
struct Board {
    asio::io_context io;
    tcp::acceptor acceptor;
    explicit Board(unsigned short port = 0) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
    unsigned short port() const { return acceptor.local_endpoint().port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // Takes the next connection's upgrade; `target` gets the path it asked for.
    std::unique_ptr<websocket::stream<tcp::socket>> accept(std::string* target) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        http::read(socket, buffer, req);
        *target = std::string(req.target());
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
        ws->accept(req);
        ws->text(true);
        return ws;
    }
};

std::string read_frame(websocket::stream<tcp::socket>* ws) {
    beast::flat_buffer buffer;
    ws->read(buffer);
    return beast::buffers_to_string(buffer.data());
}

// Runs the game's side, as each tick does, until `done` holds, for 20 s at most (a guard only).
bool pump_until(const std::function<bool()>& done, std::vector<std::string>* said) {
    for (int i = 0; i < 4000; i++) {
        online_desktop_pump(said);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

size_t count(const std::string& what) { return (size_t)std::count(heard.begin(), heard.end(), what); }

struct OnlineDesktop : ::testing::Test {
    std::vector<std::string> said;
    void SetUp() override {
        heard.clear();
        to_send.clear();
        finished = false;
    }
    void TearDown() override { online_desktop_stop(); }
};

TEST_F(OnlineDesktop, CarriesFramesBothWaysComesBackAfterADropAndClosesAtTheEnd) {
    Board board;
    std::string why, target;
    ASSERT_TRUE(online_desktop_start(board.url() + "/", &why)) << why;
    auto ws = board.accept(&target);
    EXPECT_EQ(target, "/race");
    ASSERT_TRUE(pump_until([] { return count("up") == 1; }, &said));
    EXPECT_TRUE(online_desktop_up());
    EXPECT_EQ(read_frame(ws.get()), "hello");
    ws->write(asio::buffer(std::string("a")));
    ws->write(asio::buffer(std::string("b")));
    ASSERT_TRUE(pump_until([] { return count("in b") == 1; }, &said));
    to_send.push_back("x");
    to_send.push_back("y");
    online_desktop_pump(&said);
    EXPECT_EQ(read_frame(ws.get()), "x");
    EXPECT_EQ(read_frame(ws.get()), "y");

    // The board's end of the connection goes without a word: the client hears it is down, and
    // the transport connects again, whose first frame is the client's return.
    ws->next_layer().close();
    ws.reset();
    ASSERT_TRUE(pump_until([] { return count("down") == 1; }, &said));
    EXPECT_FALSE(online_desktop_up());
    ws = board.accept(&target);
    ASSERT_TRUE(pump_until([] { return count("up") == 2; }, &said));
    EXPECT_EQ(read_frame(ws.get()), "hello");

    // The race over, what waits goes, then the close.
    to_send.push_back("bye");
    finished = true;
    online_desktop_pump(&said);
    EXPECT_EQ(read_frame(ws.get()), "bye");
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws->read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(heard, (std::vector<std::string>{"up", "in a", "in b", "down", "up"}));
    EXPECT_TRUE(said.empty());
}

TEST_F(OnlineDesktop, ABoardNotThereIsSaidOnceAndReachedWhenItComes) {
    unsigned short port;
    {
        Board probe;
        port = probe.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port), why, target;
    ASSERT_TRUE(online_desktop_start(url, &why)) << why;
    ASSERT_TRUE(pump_until([this] { return !said.empty(); }, &said));
    EXPECT_EQ(said[0], "can't reach the board at " + url + ": Connection refused");
    // A few more tries fail meanwhile, unsaid.
    for (int i = 0; i < 200; i++) {
        online_desktop_pump(&said);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Board board(port);
    auto ws = board.accept(&target);
    ASSERT_TRUE(pump_until([] { return count("up") == 1; }, &said));
    EXPECT_EQ(read_frame(ws.get()), "hello");
    EXPECT_EQ(said.size(), 1u);
}

// Answers the client's WebSocket upgrade on `board` with `status` and `body`, as a board that
// takes no race does.
static void answer_upgrade(Board* board, http::status status, const std::string& body) {
    tcp::socket socket(board->io);
    board->acceptor.accept(socket);
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    http::read(socket, buffer, req);
    http::response<http::string_body> res{status, req.version()};
    res.body() = body;
    res.prepare_payload();
    http::write(socket, res);
}

TEST_F(OnlineDesktop, ABoardThatTakesNoRaceIsSaidWithItsAnswer) {
    Board board;
    std::string why;
    ASSERT_TRUE(online_desktop_start(board.url(), &why)) << why;
    answer_upgrade(&board, http::status::not_found, "Not found");
    ASSERT_TRUE(pump_until([this] { return !said.empty(); }, &said));
    EXPECT_EQ(said[0], "can't reach the board at " + board.url() + ": it answered 404 Not Found where its races should be");
    EXPECT_EQ(count("up"), 0u);
}

TEST_F(OnlineDesktop, ABoardThatRefusesTheConnectionIsSaidInItsWords) {
    Board board;
    std::string why;
    ASSERT_TRUE(online_desktop_start(board.url(), &why)) << why;
    answer_upgrade(&board, http::status::forbidden, "{\"error\": \"This board takes races only from its own site's pages.\"}");
    ASSERT_TRUE(pump_until([this] { return !said.empty(); }, &said));
    EXPECT_EQ(said[0], "can't reach the board at " + board.url() +
                           ": This board takes races only from its own site's pages. (it answered 403 Forbidden)");
}

TEST(OnlineAddress, ReadsTheBoardsAddressIntoItsRaces) {
    struct Case {
        const char* board;
        bool tls;
        const char* host;
        const char* port;
        const char* path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", false, "127.0.0.1", "8080", "/race"},
        {"http://127.0.0.1:8080/", false, "127.0.0.1", "8080", "/race"},
        {"HTTPS://board.example", true, "board.example", "443", "/race"},
        {"https://example.org/murvo/", true, "example.org", "443", "/murvo/race"},
        {"https://example.org/murvo?x=1#y", true, "example.org", "443", "/murvo/race"},
        {"ws://[::1]:9000/", false, "::1", "9000", "/race"},
        {"wss://[::1]", true, "::1", "443", "/race"},
        {"http://localhost", false, "localhost", "80", "/race"},
    };
    for (const Case& c : cases) {
        RaceAddress a;
        std::string why;
        ASSERT_TRUE(online_address(c.board, &a, &why)) << c.board << ": " << why;
        EXPECT_EQ(a.tls, c.tls) << c.board;
        EXPECT_EQ(a.host, c.host) << c.board;
        EXPECT_EQ(a.port, c.port) << c.board;
        EXPECT_EQ(a.path, c.path) << c.board;
    }
    const char* refused[] = {"", "ftp://board.example", "board.example", "http://", "http://:80", "http://h:0",
                             "http://h:65536", "http://h:8o", "http://user@h", "http://[::1", "http://[::1]x"};
    for (const char* board : refused) {
        RaceAddress a;
        std::string why;
        EXPECT_FALSE(online_address(board, &a, &why)) << board;
        EXPECT_NE(why.find("is not a board's address"), std::string::npos) << board << ": " << why;
    }
}

}  // namespace
