// Players' names and their tokens: which names the board takes, the form two names are
// compared in, and the secret that proves a name is its player's, kept only as a hash.
#pragma once

#include <string>

// The longest name, in characters after normalisation.
constexpr int NAME_MAX_CHARS = 20;

// A name as the board shows it and as it compares it.
struct Name {
    std::string shown;  // NFC, with the spaces at both ends taken off
    std::string key;    // `shown`'s confusable skeleton: two names are one when their keys are equal
};

// Checks and normalises a name sent by a player: false with the reason in `why` when it is not
// UTF-8, is empty, holds more than NAME_MAX_CHARS characters, holds a control character, an
// invisible (default-ignorable) one, one that is private-use, unassigned or a noncharacter, or
// a mark on no letter, or mixes alphabets beyond ICU's moderately restrictive level.
bool name_read(const std::string& text, Name* name, std::string* why);

// `n` bytes from the system's random source, in hex; empty when there is none.
std::string random_hex(size_t n);

// A new token: 32 bytes from the system's random source, in hex; empty when there is none.
std::string token_new();

// The hash a token is kept as: SHA-256, in hex.
std::string token_hash(const std::string& token);

// The token of an "Authorization: Bearer TOKEN" header, or empty.
std::string token_from_header(const std::string& header);
