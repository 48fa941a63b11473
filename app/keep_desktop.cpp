// The desktop's side of keeping files: they are on the disk once written, the window shows
// nothing but the game, the settings name the page that links open, the line to share is shown
// as a notification too, and a daily game goes to the world's table.
#include "keeping.h"
#include "notice.h"
#include "world.h"

void keeping_stored() {}

void keeping_in_play(const Game*, bool) {}

std::string keeping_page_address() { return ""; }

void keeping_shared(const std::string& line) { notice_game_over(line); }

void keeping_daily_over(const Replay* replay) { world_post(replay); }
