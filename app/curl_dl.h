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
