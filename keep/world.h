// What the game keeps of the world's table: the token of each name it has claimed on a board,
// and the daily games waiting to be posted, in one file written whole, atomically, under the
// kept files' lock.
#pragma once

#include <string>
#include <vector>

// A name claimed on a board, and the token that proves it.
struct WorldToken {
    std::string board, name, token;
};

// A daily game waiting to be posted to a board under a name (any UTF-8 text), as its link text.
struct WorldPost {
    std::string board, name, link;
};

// The whole file.
struct WorldKept {
    std::vector<WorldToken> tokens;
    std::vector<WorldPost> posts;
};

// The most games kept waiting: the oldest go first when more come.
constexpr size_t WORLD_POSTS_MAX = 100;

// The kept world as the text of its file.
std::string world_write(const WorldKept& kept);

// Reads the text of the file; false with the reason in `why` when it is not a world file of
// this version or a line is not one of its own.
bool world_read(const std::string& text, WorldKept* kept, std::string* why);

// The token of `name` on `board`, or empty.
std::string world_token(const WorldKept& kept, const std::string& board, const std::string& name);

// Reads the file at `path` (missing: empty; unreadable: set aside, said in `trouble`), lets
// `change` change it when given, and writes it back when it changed; `kept` holds it after.
// False when it could not be written, with the reason in `trouble`.
bool world_update(const std::string& path, void (*change)(WorldKept*, void*), void* context, WorldKept* kept,
                  std::string* trouble);
