// Players' names and their tokens.
#include "board/names.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <utf8proc.h>

#include <cstdlib>
#include <vector>

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The text through utf8proc with `options`; false when it is not valid UTF-8.
bool mapped(const std::string& text, int options, std::string* out) {
    utf8proc_uint8_t* result = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                      (utf8proc_ssize_t)text.size(), &result, (utf8proc_option_t)options);
    if (n < 0) return false;
    out->assign(reinterpret_cast<char*>(result), (size_t)n);
    free(result);
    return true;
}

// Characters that change how text around them is laid out or shown rather than standing for
// themselves: the C0 and C1 controls, line and paragraph separators, and the bidirectional
// embeddings, overrides and isolates that can turn a name around on screen.
bool is_control(utf8proc_int32_t c) {
    utf8proc_category_t cat = utf8proc_category(c);
    if (cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP) return true;
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

bool is_space(utf8proc_int32_t c) { return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS; }

}  // namespace

bool name_read(const std::string& text, Name* name, std::string* why) {
    std::string nfc;
    if (text.size() > 1024 || !mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE, &nfc)) {
        *why = "This name is not text the board can read.";
        return false;
    }
    // Its characters, with the spaces at both ends taken off.
    std::vector<utf8proc_int32_t> chars;
    for (utf8proc_ssize_t at = 0; at < (utf8proc_ssize_t)nfc.size();) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(nfc.data()) + at,
                                              (utf8proc_ssize_t)nfc.size() - at, &c);
        if (n <= 0) {
            *why = "This name is not text the board can read.";
            return false;
        }
        if (is_control(c)) {
            *why = "A name may not hold control characters.";
            return false;
        }
        chars.push_back(c);
        at += n;
    }
    size_t first = 0, end = chars.size();
    while (first < end && is_space(chars[first])) first++;
    while (end > first && is_space(chars[end - 1])) end--;
    if (first == end) {
        *why = "Please give a name.";
        return false;
    }
    if (end - first > (size_t)NAME_MAX_CHARS) {
        *why = "A name may be at most 20 characters long.";
        return false;
    }
    name->shown.clear();
    for (size_t i = first; i < end; i++) {
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(chars[i], buf);
        name->shown.append(reinterpret_cast<char*>(buf), (size_t)n);
    }
    if (!mapped(name->shown, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD, &name->key)) {
        *why = "This name is not text the board can read.";
        return false;
    }
    return true;
}

std::string token_new() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return std::string();
        got += (size_t)n;
    }
    return hex(bytes, sizeof bytes);
}

std::string token_hash(const std::string& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(token.data(), token.size(), digest, &n, EVP_sha256(), nullptr);
    return hex(digest, n);
}

std::string token_from_header(const std::string& header) {
    static const std::string bearer = "Bearer ";
    if (header.size() <= bearer.size() || header.compare(0, bearer.size(), bearer) != 0) return std::string();
    return header.substr(bearer.size());
}
