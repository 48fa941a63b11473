// libcurl reached through dlopen: the one place that names its symbols.
#include "curl_dl.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

std::once_flag opened;
CurlCalls calls;
bool usable;
std::string failure;

// The requests in flight, and whether the game is exiting. Made once and never freed, so that
// nothing of it is torn down while the exit handlers run.
struct InFlight {
    std::mutex lock;
    std::condition_variable ended;
    int requests = 0;
    bool exiting = false;
};
InFlight* in_flight = new InFlight;

// The longest the game waits at exit for a request to end. A board that answers at all answers
// sooner; one that hangs is not waited for to its timeout, as a quit must not hang with it.
constexpr auto EXIT_WAIT = std::chrono::seconds(5);

// Registered before any thread opens the library, and again after the library's own exit
// handlers, so run before them.
void wait_at_exit() {
    std::unique_lock<std::mutex> hold(in_flight->lock);
    in_flight->exiting = true;
    in_flight->ended.wait_for(hold, EXIT_WAIT, [] { return in_flight->requests == 0; });
}

// Fills `to` with the library's symbol `name`; false when it has none.
template <class Call>
bool take(void* library, const char* name, Call* to) {
    void* found = dlsym(library, name);
    *to = reinterpret_cast<Call>(found);
    return found != nullptr;
}

void open_library() {
    void* library = dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        failure = std::string(CURL_LIBRARY) + " is not installed";
        return;
    }
    bool all = take(library, "curl_global_init", &calls.global_init) &&
               take(library, "curl_easy_init", &calls.easy_init) &&
               take(library, "curl_easy_setopt", &calls.easy_setopt) &&
               take(library, "curl_easy_perform", &calls.easy_perform) &&
               take(library, "curl_easy_getinfo", &calls.easy_getinfo) &&
               take(library, "curl_easy_strerror", &calls.easy_strerror) &&
               take(library, "curl_easy_cleanup", &calls.easy_cleanup) &&
               take(library, "curl_slist_append", &calls.slist_append) &&
               take(library, "curl_slist_free_all", &calls.slist_free_all);
    if (!all) {
        const char* said = dlerror();
        failure = std::string(CURL_LIBRARY) + " lacks a call the game makes (" + (said ? said : "") + ")";
        return;
    }
    if (calls.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        failure = std::string(CURL_LIBRARY) + " would not start";
        return;
    }
    // Kept open for the rest of the run: its handles and threads may outlive any one request.
    usable = true;
    atexit(wait_at_exit);
}

}  // namespace

void curl_wait_at_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] { atexit(wait_at_exit); });
}

const CurlCalls* curl_calls(std::string* why) {
    if (!curl_begin()) {
        if (why) *why = "the game is quitting";
        return nullptr;
    }
    std::call_once(opened, open_library);
    curl_end();
    if (!usable && why) *why = failure;
    return usable ? &calls : nullptr;
}

bool curl_begin() {
    std::lock_guard<std::mutex> hold(in_flight->lock);
    if (in_flight->exiting) return false;
    in_flight->requests++;
    return true;
}

void curl_end() {
    std::lock_guard<std::mutex> hold(in_flight->lock);
    in_flight->requests--;
    in_flight->ended.notify_all();
}
