// murvo-regions: prints the sprite sheet's regions, one a line: index, name, x, y, w, h; for
// the contact sheet script.
#include <cstdio>

#include "present/media.h"

int main() {
    static const char* const names[RECT_COUNT] = {
        "cursor",  "prompt",  "block 1", "block 2", "block 3", "block 4",   "block 5", "block 6",
        "burst 1", "burst 2", "burst 3", "burst 4", "burst 5", "label 5",   "label 10", "label 15",
        "empty",   "paused",  "digit 0", "digit 1", "digit 2", "digit 3",   "digit 4", "digit 5",
        "digit 6", "digit 7", "digit 8", "digit 9", "game over"};
    for (int i = 0; i < RECT_COUNT; i++) {
        const SpriteRect& r = sprite_rects[i];
        printf("%d\t%s\t%d\t%d\t%d\t%d\n", i, names[i], r.x, r.y, r.w, r.h);
    }
    return 0;
}
