// The desktop's side of keeping files: they are on the disk once written, the window shows
// nothing but the game, and the settings name the page that links open.
#include "keeping.h"

void keeping_stored() {}

void keeping_in_play(const Game*, bool) {}

std::string keeping_page_address() { return ""; }

void keeping_shared(const std::string&) {}
