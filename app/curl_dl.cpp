// libcurl reached through dlopen: the one place that names its symbols.
#include "curl_dl.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::once_flag opened;
CurlCalls calls;
bool usable;
std::string failure;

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
}

}  // namespace

const CurlCalls* curl_calls(std::string* why) {
    std::call_once(opened, open_library);
    if (!usable && why) *why = failure;
    return usable ? &calls : nullptr;
}
