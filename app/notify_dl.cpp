// libnotify reached through dlopen: the one place that names its symbols and GLib's.
#include "notify_dl.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::once_flag opened;
NotifyCalls calls;
bool usable;

// Fills `to` with the symbol `name`, found in the library or in what it pulled in; false when
// there is none.
template <class Call>
bool take(void* library, const char* name, Call* to) {
    void* found = dlsym(library, name);
    *to = reinterpret_cast<Call>(found);
    return found != nullptr;
}

void open_library() {
    void* library = dlopen(NOTIFY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // Kept open for the rest of the run: GLib's threads live as long as the process.
    usable = take(library, "notify_init", &calls.init) && take(library, "notify_get_server_caps", &calls.server_caps) &&
             take(library, "notify_notification_new", &calls.notification_new) &&
             take(library, "notify_notification_update", &calls.update) &&
             take(library, "notify_notification_add_action", &calls.add_action) &&
             take(library, "notify_notification_clear_actions", &calls.clear_actions) &&
             take(library, "notify_notification_show", &calls.show) &&
             take(library, "g_main_loop_new", &calls.main_loop_new) &&
             take(library, "g_main_loop_run", &calls.main_loop_run) && take(library, "g_unix_fd_add", &calls.unix_fd_add) &&
             take(library, "g_spawn_async", &calls.spawn_async) &&
             take(library, "g_spawn_async_with_pipes", &calls.spawn_async_with_pipes) &&
             take(library, "g_markup_escape_text", &calls.markup_escape_text) &&
             take(library, "g_log_set_writer_func", &calls.log_set_writer_func) &&
             take(library, "g_log_set_default_handler", &calls.log_set_default_handler) &&
             take(library, "g_list_free_full", &calls.list_free_full) && take(library, "g_error_free", &calls.error_free) &&
             take(library, "g_free", &calls.free);
}

}  // namespace

const NotifyCalls* notify_calls() {
    std::call_once(opened, open_library);
    return usable ? &calls : nullptr;
}
