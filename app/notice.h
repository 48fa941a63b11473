// The desktop's notification of a seeded game's end, for a player with no terminal: the line to
// share and the world's table's answer, shown by the desktop's notification service from a
// thread of its own, so that no frame waits on it. Without a service nothing is shown or said.
#pragma once

#include <string>

// A seeded game ended with this line to share: it is shown, with an action that opens its link
// in the browser when the line holds a whole link (a site is set) and one that copies the line.
void notice_game_over(const std::string& line);

// The world's table answered for the game whose link's packed text is `packed`: `result` is
// added to that game's notification while it is the last one shown.
void notice_posted(const std::string& packed, const std::string& result);
