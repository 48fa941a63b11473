// The HTTP library's own ceiling: the same server settings as murvo-board's, answering one
// fixed JSON body to every GET, for the benchmark to load beside the board.
//   murvo-board-fixed PORT THREADS
#include <httplib.h>

#include <sys/socket.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    httplib::Server server;
    server.set_tcp_nodelay(true);
    size_t threads = (size_t)atoi(argv[2]);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000000);
    const std::string body =
        "{\"date\":\"2027-01-01\",\"games\":[{\"id\":1,\"name\":\"player1\",\"points\":245,\"rank\":1,\"seconds\":192}]}";
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(body, "application/json");
    });
    // The same longer queue of new connections as the board's.
    int listening = -1;
    server.set_socket_options([&listening](int fd) {
        httplib::default_socket_options(fd);
        listening = fd;
    });
    if (!server.bind_to_port("127.0.0.1", atoi(argv[1]))) return 1;
    listen(listening, 1024);
    return server.listen_after_bind() ? 0 : 1;
}
