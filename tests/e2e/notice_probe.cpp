// murvo-notice-probe LINE PACKED RESULT: hands the game's notifier a seeded game's line, then the
// world's table's answer for the game whose packed link is PACKED, as the game does at a game
// over and when its post is answered, and waits for the notifier to show them.
#include <unistd.h>

#include <cstdio>

#include "app/notice.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: murvo-notice-probe LINE PACKED RESULT\n");
        return 2;
    }
    notice_game_over(argv[1]);
    // An answer for another game is not added.
    notice_posted("another", "Posted to the world's table: 9 of 9 today.");
    notice_posted(argv[2], argv[3]);
    // The notifier shows them on its own thread; the process ends once the test has seen them.
    pause();
}
