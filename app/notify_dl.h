// libnotify, and the GLib calls that come with it, opened with dlopen the first time a
// notification is shown, so that a game that shows none maps neither.
#pragma once

#include <glib-unix.h>
#include <libnotify/notify.h>

// The calls the notifier makes, taken from the library and those it pulls in.
struct NotifyCalls {
    decltype(&notify_init) init;                                 // once, with the program's name
    decltype(&notify_get_server_caps) server_caps;               // what the service can show
    decltype(&notify_notification_new) notification_new;         // a notification, not shown yet
    decltype(&notify_notification_update) update;                // its text changed
    decltype(&notify_notification_add_action) add_action;        // a button, or "default" for a click
    decltype(&notify_notification_clear_actions) clear_actions;  // its buttons taken away
    decltype(&notify_notification_show) show;                    // shown, or shown again
    decltype(&g_main_loop_new) main_loop_new;                    // the loop that hears the actions
    decltype(&g_main_loop_run) main_loop_run;
    decltype(&g_unix_fd_add) unix_fd_add;                        // a pipe that wakes the loop
    decltype(&g_spawn_async) spawn_async;                        // a program started, reaped by GLib
    decltype(&g_spawn_async_with_pipes) spawn_async_with_pipes;  // the same, fed on its input
    decltype(&g_markup_escape_text) markup_escape_text;          // text for a service that reads markup
    decltype(&g_log_set_writer_func) log_set_writer_func;        // GLib's own complaints silenced
    decltype(&g_log_set_default_handler) log_set_default_handler;
    decltype(&g_list_free_full) list_free_full;
    decltype(&g_error_free) error_free;
    decltype(&g_free) free;
};

// The library's soname.
constexpr const char NOTIFY_LIBRARY[] = "libnotify.so.4";

// Opens libnotify, once; the calls, or null when it cannot be opened. Safe from any thread.
const NotifyCalls* notify_calls();
