// murvo-shotcheck: reads screenshots of the real game's window and the disk audio driver's
// output for the end-to-end tests, comparing them with the installed media.
//
//   murvo-shotcheck picture SHOT PICTURE          the picture's opaque pixels are in the shot at (0, 0)
//   murvo-shotcheck region SHOT SHEET N X Y       sheet region N's opaque pixels are in the shot at (X, Y)
//   murvo-shotcheck board SHOT SHEET              prints the board: 1-6 a block, . empty, ? neither
//   murvo-shotcheck cursor SHOT SHEET             prints the column and row of the cursor's left cell
//   murvo-shotcheck swap SHOT SHEET               prints a pointer position whose swap makes a run;
//                                                 fails while blocks are still falling
//   murvo-shotcheck peak RAW FROM [TO]            prints the loudest 16-bit sample between two byte offsets
//   murvo-shotcheck text SHOT X Y TEXT            the race strip's TEXT is written downward from (X, Y): its
//                                                 font's pixels all one colour, the rest another
//
// Each check prints what it found and exits 0 when it holds, 1 when it does not, 2 on bad input.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "present/media.h"
#include "present/strip.h"

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<Uint32> rgba;  // 0xAARRGGBB
    Uint32 at(int x, int y) const { return rgba[(size_t)y * w + x]; }
};

bool load(const char* path, Picture* out) {
    SDL_Surface* s = IMG_Load(path);
    if (!s) {
        fprintf(stderr, "murvo-shotcheck: %s: %s\n", path, IMG_GetError());
        return false;
    }
    SDL_LockSurface(s);
    out->w = s->w;
    out->h = s->h;
    out->rgba.resize((size_t)s->w * s->h);
    int bpp = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) {
            const Uint8* p = (const Uint8*)s->pixels + y * s->pitch + x * bpp;
            Uint32 v = 0;
            memcpy(&v, p, bpp);
            Uint8 r, g, b, a;
            SDL_GetRGBA(v, s->format, &r, &g, &b, &a);
            out->rgba[(size_t)y * s->w + x] = (Uint32)a << 24 | (Uint32)r << 16 | (Uint32)g << 8 | b;
        }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    return true;
}

bool close_to(Uint32 a, Uint32 b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (abs((int)(a >> shift & 255) - (int)(b >> shift & 255)) > 2) return false;
    return true;
}

// The share of the source area's opaque pixels that the shot shows unchanged at (x, y), and
// how many opaque pixels there were.
double opaque_match(const Picture& shot, const Picture& src, SDL_Rect area, int x, int y, int* opaque) {
    int n = 0, same = 0;
    for (int dy = 0; dy < area.h; dy++)
        for (int dx = 0; dx < area.w; dx++) {
            Uint32 s = src.at(area.x + dx, area.y + dy);
            if (s >> 24 != 255) continue;
            int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= shot.w || sy >= shot.h) continue;
            n++;
            if (close_to(s, shot.at(sx, sy))) same++;
        }
    if (opaque) *opaque = n;
    return n ? (double)same / n : 0.0;
}

// What the cell at (c, r) shows: 1..6 a block, 0 the empty cell, -1 neither.
int read_cell(const Picture& shot, const Picture& sheet, int c, int r) {
    int best = -1;
    double best_share = 0.97;
    for (int colour = 0; colour <= 6; colour++) {
        int region = colour ? RECT_BLOCK + colour - 1 : RECT_EMPTY;
        double share = opaque_match(shot, sheet, sprite_rects[region], c * 32, r * 32, nullptr);
        if (share >= best_share) best_share = share, best = colour;
    }
    return best;
}

typedef int Board[6][16];

void read_board(const Picture& shot, const Picture& sheet, Board b) {
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 6; c++) b[c][r] = read_cell(shot, sheet, c, r);
}

// Lets every block fall as far as it can; a cell that could not be read stays where it is.
void settle(Board b) {
    for (int c = 0; c < 6; c++)
        for (int pass = 0; pass < 16; pass++)
            for (int r = 15; r > 0; r--)
                if (b[c][r] == 0 && b[c][r - 1] > 0) std::swap(b[c][r], b[c][r - 1]);
}

// How many cells lie in runs of three or more equal blocks.
int cells_in_runs(Board b) {
    bool in_run[6][16] = {};
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 6; c++) {
            int colour = b[c][r];
            if (colour <= 0) continue;
            int n = 1;
            while (c + n < 6 && b[c + n][r] == colour) n++;
            if (n >= 3)
                for (int i = 0; i < n; i++) in_run[c + i][r] = true;
            n = 1;
            while (r + n < 16 && b[c][r + n] == colour) n++;
            if (n >= 3)
                for (int i = 0; i < n; i++) in_run[c][r + i] = true;
        }
    int total = 0;
    for (auto& column : in_run)
        for (bool x : column) total += x;
    return total;
}

int usage() {
    fprintf(stderr, "usage: murvo-shotcheck picture|region|board|cursor|swap|peak ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string what = argv[1];
    if (what == "peak") {
        FILE* f = fopen(argv[2], "rb");
        if (!f || argc < 4) return usage();
        long from = atol(argv[3]), to = argc > 4 ? atol(argv[4]) : -1;
        fseek(f, from & ~1L, SEEK_SET);
        int peak = 0;
        long at = from & ~1L;
        unsigned char two[2];
        while ((to < 0 || at < to) && fread(two, 1, 2, f) == 2) {
            int v = (short)(two[0] | two[1] << 8);
            if (abs(v) > peak) peak = abs(v);
            at += 2;
        }
        fclose(f);
        printf("peak %d over %ld bytes\n", peak, at - (from & ~1L));
        return 0;
    }
    if (what == "text") {
        Picture shot;
        if (argc != 6 || !load(argv[2], &shot)) return 2;
        int x = atoi(argv[3]), y = atoi(argv[4]);
        std::string text = argv[5];
        // Every pixel of the text's box, each font pixel TEXT_SIZE square, as the strip draws it.
        Uint32 ink = 0, paper = 0;
        int inked = 0, papered = 0, wrong = 0;
        for (size_t i = 0; i < text.size(); i++)
            for (int gy = 0; gy < GLYPH_H; gy++)
                for (int gx = 0; gx <= GLYPH_W; gx++)
                    for (int k = 0; k < TEXT_SIZE * TEXT_SIZE; k++) {
                        int px = x + (GLYPH_H - 1 - gy) * TEXT_SIZE + k % TEXT_SIZE;
                        int py = y + ((int)i * (GLYPH_W + 1) + gx) * TEXT_SIZE + k / TEXT_SIZE;
                        if (px < 0 || py < 0 || px >= shot.w || py >= shot.h) return 1;
                        Uint32 seen = shot.at(px, py) & 0xffffff;
                        bool on = glyph_pixel(text[i], gx, gy);
                        Uint32& want = on ? ink : paper;
                        int& n = on ? inked : papered;
                        if (n++ == 0) want = seen;
                        if (!close_to(seen, want)) wrong++;
                    }
        bool holds = inked > 0 && wrong == 0 && !close_to(ink, paper);
        printf("'%s': %d of %d pixels astray, ink %06x on %06x\n", text.c_str(), wrong, inked + papered, ink, paper);
        return holds ? 0 : 1;
    }
    Picture shot, other;
    if (argc < 4 || !load(argv[2], &shot) || !load(argv[3], &other)) return 2;
    if (what == "picture") {
        int n;
        double share = opaque_match(shot, other, SDL_Rect{0, 0, (Uint16)other.w, (Uint16)other.h}, 0, 0, &n);
        printf("%.4f of %d opaque pixels match\n", share, n);
        return n > 0 && share >= 0.99 ? 0 : 1;
    }
    if (what == "region" && argc == 7) {
        int region = atoi(argv[4]);
        if (region < 0 || region >= RECT_COUNT) return usage();
        int n;
        double share = opaque_match(shot, other, sprite_rects[region], atoi(argv[5]), atoi(argv[6]), &n);
        printf("%.4f of %d opaque pixels match\n", share, n);
        return n > 0 && share >= 0.97 ? 0 : 1;
    }
    if (what == "cursor") {
        // Where the cursor's opaque frame shows best, on the board's grid.
        int at_c = -1, at_r = -1;
        double best = 0.97;
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 5; c++) {
                double share = opaque_match(shot, other, sprite_rects[RECT_CURSOR], 32 * c, 32 * r, nullptr);
                if (share >= best) best = share, at_c = c, at_r = r;
            }
        if (at_c < 0) {
            printf("no cursor\n");
            return 1;
        }
        printf("%d %d\n", at_c, at_r);
        return 0;
    }
    Board b;
    read_board(shot, other, b);
    if (what == "board") {
        for (int r = 0; r < 16; r++) {
            for (int c = 0; c < 6; c++) putchar(b[c][r] < 0 ? '?' : b[c][r] == 0 ? '.' : '0' + b[c][r]);
            putchar('\n');
        }
        return 0;
    }
    if (what == "swap") {
        // The lowest swap that makes a run once everything has fallen; only settled blocks
        // are moved, so that nothing is still on its way when the pointer gets there.
        Board now;
        memcpy(now, b, sizeof now);
        settle(now);
        if (memcmp(now, b, sizeof now) != 0) return 1;
        int before = cells_in_runs(now);
        for (int r = 15; r >= 1; r--)
            for (int c = 0; c < 5; c++) {
                if (b[c][r] < 0 || b[c + 1][r] < 0 || b[c][r] == b[c + 1][r]) continue;
                Board after;
                memcpy(after, b, sizeof after);
                std::swap(after[c][r], after[c + 1][r]);
                settle(after);
                // The pointer's column is (x - 16) / 32.
                if (cells_in_runs(after) > before) {
                    printf("%d %d\n", 32 * c + 32, 32 * r + 16);
                    return 0;
                }
            }
        return 1;
    }
    return usage();
}
