// The notifier: a thread that opens libnotify on the first notification and then runs GLib's
// loop, which hears the actions; the game hands it lines through a queue and a pipe, and never
// calls GLib itself. Nothing it meets is said: without a service the game goes on as it was.
#include "notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "notify_dl.h"

namespace {

// What the game handed over: a game's line, or an answer for a game's link.
struct Handed {
    bool posted;
    std::string text, packed;
};

std::mutex lock;              // guards `handed` and `started`
std::vector<Handed> handed;
bool started;
int wake[2] = {-1, -1};       // the game writes a byte to wake[1]; the loop reads wake[0]

const NotifyCalls* calls;     // on the notifier's thread only, as what follows
NotifyNotification* shown;    // the last game's notification, kept for its actions
std::string shown_line, shown_text;
bool markup;                  // the service reads the body as markup

// A session bus to reach a service on. Without one GLib would start a bus of its own through
// dbus-launch, and leave it running after the game.
bool session_bus() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && runtime[0] == '/' && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string link_of(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

// Starts a program found on the PATH, with `input` on its standard input when given; its output
// goes nowhere, and GLib reaps it. False when it could not be started.
bool start(std::vector<const char*> argv, const std::string* input) {
    argv.push_back(nullptr);
    GSpawnFlags flags = (GSpawnFlags)(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    int in = -1;
    bool ok = input ? calls->spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr, flags, nullptr,
                                                    nullptr, nullptr, &in, nullptr, nullptr, &error)
                    : calls->spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr, flags, nullptr, nullptr,
                                         nullptr, &error);
    if (error) calls->error_free(error);
    if (ok && in >= 0) {
        size_t at = 0;
        while (at < input->size()) {
            ssize_t n = write(in, input->data() + at, input->size() - at);
            if (n <= 0) break;
            at += (size_t)n;
        }
        close(in);
    }
    return ok;
}

void open_link(NotifyNotification*, char*, gpointer) { start({"xdg-open", link_of(shown_line).c_str()}, nullptr); }

// The first clipboard program found takes the line: Wayland's, then X's two.
void copy_line(NotifyNotification*, char*, gpointer) {
    static const std::vector<std::vector<const char*>> copiers = {
        {"wl-copy"}, {"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
    const char* wayland = getenv("WAYLAND_DISPLAY");
    for (const std::vector<const char*>& copier : copiers) {
        if (copier[0] == std::string("wl-copy") && !(wayland && wayland[0])) continue;
        if (start(copier, &shown_line)) return;
    }
}

std::string body(const std::string& text) {
    if (!markup) return text;
    char* escaped = calls->markup_escape_text(text.c_str(), -1);
    std::string out = escaped;
    calls->free(escaped);
    return out;
}

void show(const Handed& h) {
    if (h.posted) {
        std::string end = "#r=" + h.packed;
        if (!shown || shown_line.size() < end.size() || shown_line.compare(shown_line.size() - end.size(), end.size(), end) != 0)
            return;
        shown_text += "\n" + h.text;
        calls->update(shown, "murvo", body(shown_text).c_str(), "murvo");
    } else {
        shown_line = shown_text = h.text;
        if (!shown) shown = calls->notification_new("murvo", body(shown_text).c_str(), "murvo");
        else calls->update(shown, "murvo", body(shown_text).c_str(), "murvo");
        calls->clear_actions(shown);
        // A click on the notification opens a whole link; without a site it holds only the fragment.
        if (link_of(shown_line).compare(0, 4, "http") == 0)
            calls->add_action(shown, "default", "Open the link", open_link, nullptr, nullptr);
        calls->add_action(shown, "copy", "Copy the line", copy_line, nullptr, nullptr);
    }
    GError* error = nullptr;
    calls->show(shown, &error);
    if (error) calls->error_free(error);
}

gboolean woken(gint fd, GIOCondition, gpointer) {
    char drained[64];
    while (read(fd, drained, sizeof drained) > 0) {
    }
    std::vector<Handed> now;
    {
        std::lock_guard<std::mutex> hold(lock);
        now.swap(handed);
    }
    for (const Handed& h : now) show(h);
    return G_SOURCE_CONTINUE;
}

GLogWriterOutput unheard(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }
void unheard_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void run() {
    calls = notify_calls();
    if (!calls) return;
    // A missing service is GLib's to complain of on standard error, and the game's to keep quiet.
    calls->log_set_writer_func(unheard, nullptr, nullptr);
    calls->log_set_default_handler(unheard_log, nullptr);
    if (!calls->init("murvo")) return;
    GList* caps = calls->server_caps();
    for (GList* c = caps; c; c = c->next)
        if (strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    calls->list_free_full(caps, calls->free);
    calls->unix_fd_add(wake[0], G_IO_IN, woken, nullptr);
    woken(wake[0], G_IO_IN, nullptr);
    calls->main_loop_run(calls->main_loop_new(nullptr, FALSE));
}

void hand(Handed h) {
    std::lock_guard<std::mutex> hold(lock);
    if (!started) {
        if (!session_bus() || pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
        started = true;
        // The thread lives as long as the process, as the service's answers may come at any time.
        std::thread(run).detach();
    }
    handed.push_back(std::move(h));
    if (write(wake[1], "", 1) < 0) {
        // A full pipe has woken the loop already.
    }
}

}  // namespace

void notice_game_over(const std::string& line) { hand(Handed{false, line, std::string()}); }

void notice_posted(const std::string& packed, const std::string& result) {
    // Only a game whose notification was shown has one to add to.
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!started) return;
    }
    hand(Handed{true, result, packed});
}
