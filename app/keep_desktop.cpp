// The desktop's side of keeping files: they are on the disk once written, and the window shows
// nothing but the game.
#include "keeping.h"

void keeping_stored() {}

void keeping_in_play(const Game*, bool) {}
