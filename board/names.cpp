// Players' names and their tokens. Two names are one when ICU's confusable skeleton of each,
// after NFKC and case folding, is the same: "ann", "ANN" and "ａｎｎ" are one name, and so are
// "ace" in Latin and "асе" in Cyrillic, "m" and "rn", "bill" and "bi11".
#include "board/names.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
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

bool is_mark(utf8proc_int32_t c) {
    utf8proc_category_t cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

// What ICU's spoof checker needs of a thread: its own checker, made once, and the folding.
struct Spoof {
    USpoofChecker* checker = nullptr;
    const UNormalizer2* fold = nullptr;
    Spoof() {
        UErrorCode status = U_ZERO_ERROR;
        fold = unorm2_getNFKCCasefoldInstance(&status);
        if (U_FAILURE(status)) fold = nullptr;
        status = U_ZERO_ERROR;
        checker = uspoof_open(&status);
        uspoof_setChecks(checker, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE, &status);
        uspoof_setRestrictionLevel(checker, USPOOF_MODERATELY_RESTRICTIVE);
        if (U_FAILURE(status)) {
            uspoof_close(checker);
            checker = nullptr;
        }
    }
    ~Spoof() { uspoof_close(checker); }
};

// Room for text that is written before it is read: not cleared first.
template <typename T>
struct Buffer {
    std::unique_ptr<T[]> room;
    size_t n;
    explicit Buffer(size_t size) : room(new T[size]), n(size) {}
    T* data() { return room.get(); }
    size_t size() const { return n; }
};

// The form two names are compared in: the name NFKC-folded, then its confusable skeleton,
// folded again, in UTF-8. 0 when it has one, else 1 for letters of alphabets that a reader mixes up, 2 when ICU
// fails.
int skeleton_of(const std::string& name, std::string* key) {
    thread_local Spoof spoof;
    if (!spoof.checker || !spoof.fold) return 2;
    UErrorCode status = U_ZERO_ERROR;
    // On the heap, not a verifying thread's stack, which would keep the pages. A name of 20
    // characters is at most 40 units; NFKC makes at most 18 of one, a skeleton a few of one.
    Buffer<UChar> text(64), folded(1024), skeleton(4096), again(8192);
    Buffer<char> out(24576);
    int32_t n = 0;
    u_strFromUTF8(text.data(), (int32_t)text.size(), &n, name.data(), (int32_t)name.size(), &status);
    int32_t f = unorm2_normalize(spoof.fold, text.data(), n, folded.data(), (int32_t)folded.size(), &status);
    if (U_FAILURE(status)) return 2;
    int32_t flags = uspoof_check2(spoof.checker, folded.data(), f, nullptr, &status);
    if (U_FAILURE(status)) return 2;
    if (flags != 0) return 1;
    int32_t k = uspoof_getSkeleton(spoof.checker, 0, folded.data(), f, skeleton.data(), (int32_t)skeleton.size(),
                                   &status);
    // Folded again: a skeleton's prototypes may be capitals ("0" becomes "O"), and case makes no
    // other name.
    int32_t g = unorm2_normalize(spoof.fold, skeleton.data(), k, again.data(), (int32_t)again.size(), &status);
    int32_t bytes = 0;
    u_strToUTF8(out.data(), (int32_t)out.size(), &bytes, again.data(), g, &status);
    if (U_FAILURE(status)) return 2;
    key->assign(out.data(), (size_t)bytes);
    return 0;
}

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
        // What shows as nothing, or as a box on some screens: a name must look like itself.
        if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            *why = "A name may not hold invisible characters.";
            return false;
        }
        utf8proc_category_t cat = utf8proc_category(c);
        if (cat == UTF8PROC_CATEGORY_CO || cat == UTF8PROC_CATEGORY_CN || cat == UTF8PROC_CATEGORY_CS ||
            u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT)) {
            *why = "A name may hold only characters that every screen can show.";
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
    for (size_t i = first; i < end; i++) {
        if (is_mark(chars[i]) && (i == first || is_space(chars[i - 1]))) {
            *why = "An accent or other mark in a name must sit on a letter.";
            return false;
        }
    }
    name->shown.clear();
    for (size_t i = first; i < end; i++) {
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(chars[i], buf);
        name->shown.append(reinterpret_cast<char*>(buf), (size_t)n);
    }
    int got = skeleton_of(name->shown, &name->key);
    if (got == 1) {
        *why = "A name may not mix letters of alphabets that look alike, such as Latin and Cyrillic: write it in one.";
        return false;
    }
    if (got != 0 || name->key.empty()) {
        *why = "This name is not text the board can read.";
        return false;
    }
    return true;
}

std::string random_hex(size_t n) {
    std::vector<unsigned char> bytes(n);
    size_t got = 0;
    while (got < n) {
        ssize_t more = getrandom(bytes.data() + got, n - got, 0);
        if (more <= 0) return std::string();
        got += (size_t)more;
    }
    return hex(bytes.data(), n);
}

std::string token_new() { return random_hex(32); }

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
