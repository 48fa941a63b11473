// The kept world file:
//   murvo-world 2
//   token BOARD NAME TOKEN    a name claimed on a board, with its token
//   post BOARD NAME LINK      a daily game waiting to be posted, oldest first
// Each field is one word: a space, a control character and '%' are written as %XX, so that a
// name may be any UTF-8 text. LINK is a link's packed text. Version 1, still read, held the
// fields as they were, and names of one word of printable ASCII.
#include "world.h"

#include "files.h"
#include "link.h"

static const char VERSION_LINE[] = "murvo-world 2", VERSION_1_LINE[] = "murvo-world 1";
// The longest file read: every game waiting at its longest, and room for tokens.
static const size_t WORLD_FILE_LIMIT = WORLD_POSTS_MAX * (LINK_MAX + 4096) + 1024 * 1024;

// A field as one word of the file.
static std::string escaped(const std::string& field) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : field) {
        if (c <= ' ' || c == 0x7f || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

// A word of the file back as its field; false when it holds a bare space or control character
// or a '%' that begins no %XX.
static bool unescaped(const std::string& word, std::string* field) {
    field->clear();
    for (size_t i = 0; i < word.size(); i++) {
        unsigned char c = (unsigned char)word[i];
        if (c <= ' ' || c == 0x7f) return false;
        if (c != '%') {
            *field += (char)c;
            continue;
        }
        int value = 0;
        for (size_t k = 1; k <= 2; k++) {
            char h = i + k < word.size() ? word[i + k] : '\0';
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) return false;
            value = value * 16 + d;
        }
        *field += (char)value;
        i += 2;
    }
    return !field->empty();
}

std::string world_write(const WorldKept& kept) {
    std::string text = std::string(VERSION_LINE) + "\n";
    for (const WorldToken& t : kept.tokens)
        text += "token " + escaped(t.board) + " " + escaped(t.name) + " " + escaped(t.token) + "\n";
    for (const WorldPost& p : kept.posts)
        text += "post " + escaped(p.board) + " " + escaped(p.name) + " " + escaped(p.link) + "\n";
    return text;
}

// A word of a version 1 file: printable ASCII with no space, not empty.
static bool word(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c <= ' ' || c > '~') return false;
    return true;
}

bool world_read(const std::string& text, WorldKept* kept, std::string* why) {
    std::vector<std::string> lines;
    bool first_version = text.compare(0, sizeof VERSION_1_LINE, std::string(VERSION_1_LINE) + "\n") == 0;
    if (!keep_lines(text, first_version ? VERSION_1_LINE : VERSION_LINE, &lines, why)) return false;
    WorldKept read;
    for (size_t n = 0; n < lines.size(); n++) {
        std::vector<std::string> words;
        size_t at = 0;
        const std::string& line = lines[n];
        while (at <= line.size() && words.size() < 5) {
            size_t space = line.find(' ', at);
            words.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        bool ok = words.size() == 4;
        for (size_t i = 1; ok && i < 4; i++) {
            std::string field;
            ok = first_version ? word(words[i]) : unescaped(words[i], &field);
            if (ok && !first_version) words[i] = field;
        }
        if (ok && words[0] == "token") read.tokens.push_back(WorldToken{words[1], words[2], words[3]});
        else if (ok && words[0] == "post" && words[3].size() <= LINK_MAX)
            read.posts.push_back(WorldPost{words[1], words[2], words[3]});
        else {
            *why = "line " + std::to_string(n + 2) + ": not a token nor a game waiting";
            return false;
        }
    }
    *kept = read;
    return true;
}

std::string world_token(const WorldKept& kept, const std::string& board, const std::string& name) {
    for (const WorldToken& t : kept.tokens)
        if (t.board == board && t.name == name) return t.token;
    return std::string();
}

bool world_update(const std::string& path, void (*change)(WorldKept*, void*), void* context, WorldKept* kept,
                  std::string* trouble) {
    std::string why;
    int lock = keep_lock(path, 1000, &why);
    if (lock < 0) {
        *trouble += "can't keep the world's table's games: " + why + "\n";
        return false;
    }
    std::string text;
    WorldKept read;
    int found = keep_read_or_set_aside(path, WORLD_FILE_LIMIT, true, &text, trouble);
    // A file there that could not be read may be a good one: never written over.
    if (found == KEPT_UNREADABLE) {
        keep_unlock(lock);
        return false;
    }
    if (found == KEPT_READ && !world_read(text, &read, &why)) keep_refuse(path, why, true, trouble);
    std::string before = world_write(read);
    if (change) change(&read, context);
    while (read.posts.size() > WORLD_POSTS_MAX) read.posts.erase(read.posts.begin());
    std::string after = world_write(read);
    bool ok = true;
    if (after != before && !keep_write(path, after, &why)) {
        *trouble += "can't keep the world's table's games: " + why + "\n";
        ok = false;
    }
    keep_unlock(lock);
    *kept = read;
    return ok;
}
