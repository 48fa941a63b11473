// libcurl, opened with dlopen the first time the world's table is reached, so that a game that
// names no board maps no network library.
#pragma once

#include <curl/curl.h>

#include <string>

// The calls the poster makes, taken from the library.
struct CurlCalls {
    decltype(&curl_global_init) global_init;        // once, before the first handle
    decltype(&curl_easy_init) easy_init;            // a handle for one request
    decltype(&curl_easy_setopt) easy_setopt;        // sets a handle's option
    decltype(&curl_easy_perform) easy_perform;      // runs the request, bounded by its timeout
    decltype(&curl_easy_getinfo) easy_getinfo;      // the status of the answer
    decltype(&curl_easy_strerror) easy_strerror;    // a failure's text
    decltype(&curl_easy_cleanup) easy_cleanup;      // frees a handle
    decltype(&curl_slist_append) slist_append;      // a header added to a list
    decltype(&curl_slist_free_all) slist_free_all;  // frees the list
};

// The library's soname, as a missing library is named.
constexpr const char CURL_LIBRARY[] = "libcurl.so.4";

// Opens libcurl and initialises it, once; the calls, or null with the reason in `why`
// ("libcurl.so.4 is not installed") when it cannot be opened. Safe from any thread.
const CurlCalls* curl_calls(std::string* why);

// Starts one request's use of the library; false once the game is exiting. The poster's thread
// outlives the main one, and the library's exit handlers would free what a request in flight
// still uses: at exit the game waits a moment for the requests begun and lets no new one begin.
bool curl_begin();

// Makes the game wait at exit for the library's use begun: called on the main thread before
// any other thread may reach the library, so that an exit while the library is being opened
// waits for that too.
void curl_wait_at_exit();

// Ends what curl_begin started.
void curl_end();
