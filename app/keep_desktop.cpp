// The desktop's side of keeping files: they are on the disk once written, the window shows
// nothing but the game, and a daily game goes to the world's table.
#include "keeping.h"
#include "world.h"

void keeping_stored() {}

void keeping_in_play(const Game*, bool) {}

void keeping_daily_over(const Replay* replay) { world_post(replay); }
