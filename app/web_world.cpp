// The page's side of the world's table on the game's own side: nothing. The page's script posts
// its daily games and shows the table itself (web/js/world.js), and the page has no --world.
#include "world.h"

void world_start() {}

int world_show() { return 0; }
