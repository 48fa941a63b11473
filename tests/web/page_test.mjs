// The web version end to end: the site built from the tree, served on 127.0.0.1 alone, played in
// Debian's headless Chromium with the browser's real autoplay rule, and looked at through the
// canvas (read by murvo-shotcheck, as the desktop tests read the window) and through the
// emulation's audio objects.
//   node page_test.mjs SITE CHECK MEDIA [DUMP REPLAYS]
// MEDIA is the made media (img/game.png, img/help.png); DUMP the headless replay dump and
// REPLAYS the folder of stored replays, for what the page keeps.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { blockCount, dealtBoard, launch, serve, shotcheck, tally, until } from "./browser.mjs";

const [site, check, media, dumper, replays] = process.argv.slice(2);
if (!site || !check || !media) {
  console.error("usage: node page_test.mjs SITE CHECK MEDIA");
  process.exit(2);
}
const sheet = path.join(media, "img/game.png");
const DATA = "/usr/local/share/murvo/";
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-web-"));
const { ok, fail, expect, failures } = tally();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// What murvo-shotcheck says of the canvas as it is now; null where the check does not hold.
const look = shotcheck(check, tmp);
const canvasCheck = async (page, ...args) =>
  look(await page.evaluate(() => Module.canvas.toDataURL("image/png").split(",")[1]), ...args);
const board = async (page) => (await canvasCheck(page, "board", sheet)).split("\n");
const cursor = async (page) => await canvasCheck(page, "cursor", sheet);
const ST_TITLE = 0, ST_RUNNING = 2;
const playState = (page) => page.evaluate(() => (window.Module && Module._murvo_state ? Module._murvo_state() : -1));
// Waits until the page's game is in STATE; true once it is, false if it never gets there.
const reachesState = async (page, state) => !!(await until(async () => (await playState(page)) === state, 10000, 20));

// FILE as the browser's lasting storage holds it, as text, or null: what a reload reads in.
const storedText = (page, file) => page.evaluate((file) => new Promise((done) => {
  IDBFS.getDB(file.slice(0, file.lastIndexOf("/")), (why, db) => {
    if (why) return done(null);
    const asked = db.transaction([IDBFS.DB_STORE_NAME], "readonly").objectStore(IDBFS.DB_STORE_NAME).get(file);
    asked.onsuccess = () => done(asked.result ? new TextDecoder().decode(asked.result.contents) : null);
    asked.onerror = () => done(null);
  });
}), file);

// The page point over a window pixel of the game.
async function pagePoint(page, x, y) {
  const r = await page.evaluate(() => {
    const b = Module.canvas.getBoundingClientRect();
    return { left: b.left, top: b.top, scale: b.width / 195 };
  });
  return { x: r.left + (x + 0.5) * r.scale, y: r.top + (y + 0.5) * r.scale };
}

// A pair of settled blocks in the bottom rows that differ and whose swap makes no run, so that
// after the swap they simply stand the other way round.
function quietPair(rows, avoid) {
  const at = (c, r) => rows[r][c];
  const runAfter = (c, r) => {
    const b = rows.map((row) => row.split(""));
    [b[r][c], b[r][c + 1]] = [b[r][c + 1], b[r][c]];
    for (let y = 0; y < 16; y++)
      for (let x = 0; x < 6; x++) {
        const v = b[y][x];
        if (v < "1" || v > "6") continue;
        if (x + 2 < 6 && b[y][x + 1] === v && b[y][x + 2] === v) return true;
        if (y + 2 < 16 && b[y + 1][x] === v && b[y + 2][x] === v) return true;
      }
    return false;
  };
  for (let r = 15; r >= 10; r--)
    for (let c = 0; c < 5; c++)
      if (r !== avoid && /[1-6]/.test(at(c, r)) && /[1-6]/.test(at(c + 1, r)) && at(c, r) !== at(c + 1, r) && !runAfter(c, r))
        return { c, r };
  return null;
}

async function expectSwapped(page, before, pair, how) {
  // The cursor, translucent, hides what lies under it: up and out of the way.
  for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowUp");
  const { c, r } = pair;
  const swapped = (rows) => rows[r][c] === before[r][c + 1] && rows[r][c + 1] === before[r][c];
  let after = before;
  await until(async () => swapped((after = await board(page))), 5000);
  expect(
    swapped(after),
    `${how} swaps cells ${c} and ${c + 1} of row ${r} (${before[r].slice(c, c + 2)} to ${after[r].slice(c, c + 2)})`,
  );
}

// What the page keeps, on the browser's lasting storage: the replay of a game played in the
// page, saved as a file that plays the same natively; the best scores beside the canvas on the
// help screen, gone while a game is in play; and a replay recorded on the desktop, opened in
// the page, played to the same end.
async function keptBetweenGames() {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  // The kept files are read in before the game starts: at its title screen they are there.
  const ready = async () => {
    await page.waitForFunction(() => window.SDL && SDL.screen && window.FS && Module._murvo_state, { timeout: 20000 });
    if (!(await reachesState(page, ST_TITLE))) fail("the page's game never shows its title screen");
  };
  const LAST = "/home/web_user/.local/share/murvo/last.replay", SCORES = "/home/web_user/.local/share/murvo/scores";
  await page.goto(server.origin + "/");
  await ready();
  await page.keyboard.press("s");
  if (!(await reachesState(page, ST_RUNNING))) fail("s deals no game to keep the replay of");
  // A few moves, each in a frame of its own, and a moment of play after them.
  for (const key of ["ArrowLeft", "Space", "e", "ArrowUp", "Space", "ArrowRight", "Space"]) {
    await page.keyboard.press(key);
    await sleep(120);
  }
  await sleep(1500);
  // A new game leaves the one in play, whose replay is then kept: written in the tab, then
  // saved (an earlier page of the site may have kept one before it).
  const before = await storedText(page, LAST);
  await page.keyboard.press("s");
  const inTab = () => page.evaluate((file) => { try { return FS.readFile(file, { encoding: "utf8" }); } catch { return null; } }, LAST);
  const keptNow = await until(async () => {
    const now = await inTab();
    return now !== null && now !== before && (await storedText(page, LAST)) === now;
  }, 10000);
  if (!keptNow) fail("the last replay never reaches the browser's storage");
  await page.reload();
  await ready();
  // The Save button's file, caught as the page hands it to the browser.
  const saved = await page.evaluate(async () => {
    const click = HTMLAnchorElement.prototype.click;
    let caught = null;
    HTMLAnchorElement.prototype.click = function () { caught = { href: this.href, name: this.download }; };
    document.getElementById("save-replay").click();
    HTMLAnchorElement.prototype.click = click;
    if (!caught) return null;
    return { name: caught.name, text: await (await fetch(caught.href)).text() };
  });
  if (!saved) fail("Save the last replay hands the browser no file after a reload");
  else {
    const file = path.join(tmp, saved.name);
    fs.writeFileSync(file, saved.text);
    let dump = "";
    try {
      dump = execFileSync(dumper, [file], { encoding: "utf8" });
      ok(`the page's replay, kept across a reload and saved as ${saved.name}, plays natively to ${dump.trim().split("\n").pop()}`);
    } catch (e) {
      fail(`the page's replay does not play natively: ${e.stderr || e.message}`);
    }
    expect(/^r \d+$/m.test(saved.text), "it holds the numbers the page's own rand drew");
  }

  // The best scores, as the game's table holds them, on the help screen of the next visit.
  const best = "murvo-scores 1\n120 2027-01-01T12:00:00Z 60\n35 2027-01-02T08:30:00Z 20\n";
  await page.evaluate((best) => {
    FS.writeFile("/home/web_user/.local/share/murvo/scores", best);
    Module.murvoSave();
  }, best);
  if (!(await until(async () => (await storedText(page, SCORES)) === best, 10000))) fail("the scores never reach the browser's storage");
  await page.reload();
  await ready();
  const shown = await page.evaluate(() => ({
    best: [...document.querySelectorAll("#best li")].map((li) => li.textContent),
    visible: !document.getElementById("kept").hidden,
    beside: document.getElementById("kept").getBoundingClientRect().left >= Module.canvas.getBoundingClientRect().right,
  }));
  expect(shown.visible && shown.beside && shown.best.join("; ") === "120 points, 2027-01-01; 35 points, 2027-01-02",
    `the help screen shows the best scores beside the canvas (${shown.best.join("; ")})`);
  await page.keyboard.press("s");
  expect(await until(() => page.evaluate(() => document.getElementById("kept").hidden), 5000), "they give way while a game is in play");

  // A desktop replay opened in the page: it plays to its recorded end and board.
  const stored = path.join(replays, "quake-and-pause.replay");
  const want = execFileSync(dumper, [stored], { encoding: "utf8" }).trim().split("\n");
  const points = want.pop().match(/score=(\d+)/)[1];
  const [, cursorCol, cursorRow] = want.find((l) => / dump /.test(l)).match(/cursor=(\d+),(\d+)/).map(Number);
  const rows = want.slice(-16).map((l) => l.trim().match(/../g).map((c) => (c[1] !== "0" ? "?" : c[0])));
  const input = await page.$("#open-replay");
  await Promise.all([page.waitForNavigation(), input.uploadFile(stored)]);
  await page.waitForFunction((text) => document.getElementById("said").textContent.includes(text), { timeout: 30000 },
    `The replay has ended: ${points} points.`).then(() => ok(`a desktop replay opened in the page plays to its end: ${points} points`),
    async () => fail(`the desktop replay in the page: '${await page.evaluate(() => document.getElementById("said").textContent)}'`));
  const board = await canvasCheck(page, "board", sheet);
  let same = 0, differ = [];
  board.split("\n").forEach((row, r) => row.split("").forEach((got, c) => {
    if (r === cursorRow && (c === cursorCol || c === cursorCol + 1)) return;
    if (got === "?" || rows[r][c] === "?") return;
    if (got === rows[r][c]) same++;
    else differ.push(`${c},${r}`);
  }));
  expect(differ.length === 0 && same > 80, `its last board is the native replay's (${same} cells alike, differing at ${differ.join(" ") || "none"})`);
  // A game of the clock's deal has no deal to play again: watched to its end, only Watch again.
  expect(await page.evaluate(() => !document.getElementById("watch-again").hidden && document.getElementById("play-deal").hidden),
    "at the end of an unseeded replay Watch again is offered and Play this deal is not");
  await page.close();
}

// A game's end in a tab as the game writes it: each line put into the tab's own table after
// the games it ties with, the best ten kept, then the save.
const gameEnds = (page, ...lines) => page.evaluate((lines) => {
  const file = "/home/web_user/.local/share/murvo/scores";
  let rows = [];
  try {
    rows = FS.readFile(file, { encoding: "utf8" }).split("\n").slice(1).filter(Boolean);
  } catch {
    // no table yet
  }
  const above = (a, b) => Number(a.split(" ")[0]) > Number(b.split(" ")[0]) ||
    (a.split(" ")[0] === b.split(" ")[0] && a.split(" ")[1] < b.split(" ")[1]);
  for (const line of lines) {
    const at = rows.findIndex((row) => above(line, row));
    rows.splice(at < 0 ? rows.length : at, 0, line);
  }
  rows = rows.slice(0, 10);
  const heading = rows.some((row) => row.split(" ").length > 3) ? "murvo-scores 2" : "murvo-scores 1";
  FS.writeFile(file, heading + "\n" + rows.map((row) => row + "\n").join(""));
  Module.murvoSave();
}, lines);

// Two games are two games even where their lines are alike, and one game is one game however
// many tabs have seen it: each case in a storage of its own, its tabs ending games at once or
// one after another, and the table as a fresh tab then reads it, line for line.
async function keptOnceEach() {
  const at = (second, points = 5, rest = "60") => `${points} 2027-01-01T12:00:${String(second).padStart(2, "0")}Z ${rest}`;
  const alike = at(5);
  const twelve = Array.from({ length: 12 }, (_, i) => at(12 - i, 10 * (12 - i), { 1: "60 seed:42", 10: "60 daily:2027-01-01" }[i] || "60"));
  for (const [what, play, want] of [
    ["two tabs whose games end with identical lines keep both", async ([a, b]) => {
      await Promise.all([gameEnds(a, alike), gameEnds(b, alike)]);
    }, [alike, alike]],
    ["a game read back by another tab, which then ends one of its own, stays once; a tab saving its table again adds nothing",
     async ([a, b], fresh) => {
      await gameEnds(a, alike);
      // The other tab reads the table back as it does when a game begins.
      await until(() => b.evaluate(() => {
        Module.murvoInPlay(true);
        Module.murvoInPlay(false);
        try {
          return FS.readFile("/home/web_user/.local/share/murvo/scores", { encoding: "utf8" }).split("\n").length === 3;
        } catch {
          return false;
        }
      }), 10000);
      await gameEnds(b, at(9, 20));
      await fresh(2);
      await a.evaluate(() => Module.murvoSave());
      const c = await fresh(2);
      await c.evaluate(() => Module.murvoSave());
      await gameEnds(a, at(7, 5));
    }, [at(9, 20), alike, at(7, 5)]],
    ["a game that ends while a save is under way, and is taken by that save, stays once", async ([a]) => {
      await a.evaluate((table) => {
        const sync = FS.syncfs;
        // The write a moment after the merge's, as a game's end is, so that the save sees it.
        FS.syncfs = (populate, done) => setTimeout(() => {
          FS.syncfs = sync;
          FS.writeFile("/home/web_user/.local/share/murvo/scores", table);
          Module.murvoSave();
          sync.call(FS, populate, done);
        }, 20);
      }, ["murvo-scores 1", at(6, 30), alike, ""].join("\n"));
      await gameEnds(a, alike);
    }, [at(6, 30), alike]],
    // The seeded games: one among the best, so the table is of version 2, and one that is not.
    ["of twelve games in two tabs the best ten stay, in order", async ([a, b]) => {
      const ends = (from) => Array.from({ length: 6 }, (_, i) => twelve[12 - from - 2 * i]);
      await Promise.all([gameEnds(a, ...ends(1)), gameEnds(b, ...ends(2))]);
    }, twelve.slice(0, 10)],
    ["two tabs' games of equal points go in the order they ended, whichever tab saved first", async ([a, b], fresh) => {
      await gameEnds(a, at(30, 50, "61"), at(10, 40));
      await fresh(2);
      await gameEnds(b, at(20, 50, "62"), at(30, 50, "63"), at(10, 40, "64"));
    }, [at(20, 50, "62"), at(30, 50, "61"), at(30, 50, "63"), at(10, 40), at(10, 40, "64")]],
  ]) {
    const context = await browser.createBrowserContext();
    const open = async () => {
      const page = await context.newPage();
      await page.goto(server.origin + "/");
      await page.waitForFunction(() => window.SDL && SDL.screen && window.FS && Module._murvo_state, { timeout: 20000 });
      return page;
    };
    // The stored table, as a fresh tab reads it once it holds COUNT games; resolves to the tab.
    let lines = [];
    const fresh = async (count) => {
      let page = null;
      await until(async () => {
        if (page) await page.close();
        page = await open();
        lines = await page.evaluate(() => {
          try {
            return FS.readFile("/home/web_user/.local/share/murvo/scores", { encoding: "utf8" }).split("\n").filter(Boolean);
          } catch {
            return [];
          }
        });
        return lines.length - 1 >= count;
      }, 15000, 200);
      return page;
    };
    try {
      await play([await open(), await open()], fresh);
      // Every save of every tab done: none held or waiting for the page's lock.
      const [any] = await context.pages();
      await until(() => any.evaluate(async () => {
        const { held, pending } = await navigator.locks.query();
        return held.length + pending.length === 0;
      }), 10000, 50);
      await fresh(want.length);
      const heading = want.some((line) => line.split(" ").length > 3) ? "murvo-scores 2" : "murvo-scores 1";
      expect(lines.join("\n") === [heading, ...want].join("\n"), `${what} (${lines.slice(1).join("; ")})`);
    } catch (e) {
      fail(`${what}: ${e.stack || e}`);
    }
    await context.close();
  }
}

// Every score is kept. Two tabs of the page each end a game at once (the game's write of its
// own table, which lacks the other's, then its save, as at game over): both games stay. A save
// asked for while another is under way is still made. And where the browser refuses the page
// any storage, the page says so once and calls no game over a best.
async function keptByEveryTab() {
  const context = await browser.createBrowserContext();
  const open = async () => {
    const page = await context.newPage();
    await page.goto(server.origin + "/");
    await page.waitForFunction(() => window.SDL && SDL.screen && window.FS && Module._murvo_state, { timeout: 20000 });
    return page;
  };
  const table = (...games) => "murvo-scores 1\n" + games.map((g) => `${g} 2027-01-01T12:00:${String(g).padStart(2, "0")}Z 60\n`).join("");
  const ended = (page, text) => page.evaluate((text) => {
    FS.writeFile("/home/web_user/.local/share/murvo/scores", text);
    Module.murvoSave();
  }, text);
  // What a fresh tab shows, once it shows all of `want` (or what it shows at the guard's end).
  const shownAfter = async (want) => {
    let shown = [];
    await until(async () => {
      const page = await open();
      shown = await page.evaluate(() => [...document.querySelectorAll("#best li")].map((li) => li.textContent.split(" ")[0]));
      await page.close();
      return want.every((w) => shown.includes(w));
    }, 15000, 200);
    return shown.join(" ");
  };
  const [a, b] = [await open(), await open()];
  await Promise.all([ended(a, table(15)), ended(b, table(5))]);
  const both = await shownAfter(["15", "5"]);
  expect(both === "15 5", `two tabs ending a game at once keep both games (${both})`);
  // The second write comes as the first save ends, while it is still under way.
  await a.evaluate((first, second) => {
    const sync = FS.syncfs;
    FS.syncfs = (populate, done) => sync.call(FS, populate, (why) => {
      FS.syncfs = sync;
      FS.writeFile("/home/web_user/.local/share/murvo/scores", second);
      Module.murvoSave();
      done(why);
    });
    FS.writeFile("/home/web_user/.local/share/murvo/scores", first);
    Module.murvoSave();
  }, table(15, 40), table(15, 40, 30));
  const queued = await shownAfter(["40", "30"]);
  expect(queued === "40 30 15 5", `a save asked for during another is made after it (${queued})`);
  await context.close();
  await keptOnceEach();

  const refused = await browser.newPage();
  await refused.evaluateOnNewDocument(() => {
    IDBFactory.prototype.open = () => {
      throw new DOMException("The user denied permission to access the database.", "SecurityError");
    };
  });
  await refused.goto(server.origin + "/");
  await refused.waitForFunction(() => window.SDL && SDL.screen && Module._murvo_state, { timeout: 20000 });
  await refused.evaluate(() => {
    FS.writeFile("/home/web_user/.local/share/murvo/scores", "murvo-scores 1\n15 2027-01-01T12:00:00Z 60\n");
    Module.murvoSave();
    Module.print("Game over: 15 points, a new best!");
  });
  const lines = await until(() => refused.evaluate(() => {
    const said = [...document.querySelectorAll("#said p")].map((p) => p.textContent);
    return said.some((l) => l.startsWith("Game over")) && said;
  }), 5000) || [];
  const told = lines.filter((l) => l === "This browser keeps nothing for this page: scores will not be kept").length;
  expect(told === 1 && lines.includes("Game over: 15 points."),
    `with storage refused the page says so once and calls no game a best (${lines.join(" | ")})`);
  await refused.close();
}

const server = await serve(site);
const browser = await launch();
try {
  // The whole game, from the title screen to Escape.
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  const outside = [];
  const errors = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(server.origin + "/") && !url.startsWith(`blob:${server.origin}/`)) outside.push(url);
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  // Every picture the page draws into its canvas, counted, to see when frames stop; and each
  // state the page's sound goes through. Puppeteer's own calls into the page count as the
  // player's presses, so the page tells the test when its first frame is drawn instead.
  await page.evaluateOnNewDocument(() => {
    window.draws = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (window.draws++ === 0) setTimeout(() => console.debug("murvo-test: first frame"), 500);
      return draw.apply(this, args);
    };
    window.audioStates = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(...args) {
        super(...args);
        window.audioStates.push(this.state);
        this.addEventListener("statechange", () => window.audioStates.push(this.state));
      }
    };
  });
  const firstFrame = new Promise((drawn) => page.on("console", (m) => m.text() === "murvo-test: first frame" && drawn()));
  await page.goto(server.origin + "/");
  await Promise.race([firstFrame, sleep(20000)]);
  // Each sound the game starts, by its file.
  await page.evaluate(() => {
    window.played = [];
    const play = SDL.playWebAudio;
    SDL.playWebAudio = function (audio) {
      if (audio && audio.resource) window.played.push(audio.resource.source);
      return play.apply(this, arguments);
    };
  });

  const look = await page.evaluate(() => {
    // The board and what stands beside it, together.
    const b = Module.canvas.getBoundingClientRect();
    const all = [...document.querySelectorAll("main > *")].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 1);
    return { title: document.title, width: b.width, height: b.height, left: Math.min(...all.map((r) => r.left)),
             right: innerWidth - Math.max(...all.map((r) => r.right)),
             rendering: getComputedStyle(Module.canvas).imageRendering, audio: window.audioStates.join(" ") };
  });
  expect(look.title === "murvo", `the page is titled '${look.title}'`);
  expect(look.width === 390 && look.height === 1030, `the canvas is shown at 2x, ${look.width} x ${look.height}`);
  expect(Math.abs(look.left - look.right) <= 1, `the canvas and what stands beside it are centred (${look.left} | ${look.right})`);
  expect(look.rendering === "pixelated", `scaled without smoothing (${look.rendering})`);
  expect(look.audio === "suspended", `no sound before the player presses anything (sound ${look.audio})`);
  const help = await canvasCheck(page, "picture", path.join(site, "help.png"));
  expect(help !== null, `the title screen shows the page's help picture (${help})`);
  // Every stream the game opened and closed, the pictures' and the sounds', is gone from the
  // emulation's table of file names.
  const open = await page.evaluate(() => Object.keys(SDL.rwops).filter((k) => k !== "0" && SDL.rwops[k]).map((k) => SDL.rwops[k].filename));
  expect(open.length === 0, `no stream the game closed stays open (${open.join(", ") || "none"})`);

  await page.keyboard.press("s");
  const sound = () => page.evaluate(() => {
    const m = SDL.music.audio;
    return { audio: SDL.audioContext.state, source: m && m.resource.source, loop: m && m.loop,
             playing: !!(m && m.webAudioNode && !m.paused), played: window.played };
  });
  let music = await sound();
  await until(async () => (music = await sound()).playing && music.audio === "running", 5000);
  expect(music.audio === "running", `the first key lets sound start (${music.audio})`);
  expect(music.source === DATA + "mp3/track-01.mp3" && music.loop && music.playing,
    `the music plays and loops after the first key (${music.source}, loop ${music.loop}, playing ${music.playing})`);
  expect(music.played.includes(DATA + "wav/start.wav"), `s plays the start sound (${music.played})`);

  let rows = await dealtBoard(() => board(page));
  const blocks = blockCount(rows);
  expect(blocks >= 20, `s deals a board of ${blocks} blocks that read as the sheet's`);

  // The cursor follows the pointer, then the arrows.
  let at = await pagePoint(page, 96, 8 * 32 + 16);
  // The cursor at WANT, once it gets there: it is drawn at the next frame.
  const cursorAt = async (want) => (await until(async () => (await cursor(page)) === want && want, 5000, 20)) || (await cursor(page));
  await page.mouse.move(at.x, at.y);
  const pointed = await cursorAt("2 8");
  expect(pointed === "2 8", `the mouse puts the cursor on column 2, row 8 (${pointed})`);
  for (const [key, want] of [["ArrowLeft", "1 8"], ["ArrowUp", "1 7"], ["ArrowRight", "2 7"], ["ArrowDown", "2 8"]]) {
    await page.keyboard.press(key);
    const now = await cursorAt(want);
    expect(now === want, `${key} moves the cursor to ${want} (${now})`);
  }
  const scrolled = await page.evaluate(() => [scrollX, scrollY]);
  expect(scrolled[0] === 0 && scrolled[1] === 0, `arrows and Space leave the page where it is (${scrolled})`);

  // Space swaps the two cells under the cursor; a tap moves the cursor there and swaps them.
  rows = await board(page);
  let pair = quietPair(rows, -1);
  if (!pair) fail("no pair of blocks to swap quietly on the board:\n" + rows.join("\n"));
  else {
    at = await pagePoint(page, 32 * pair.c + 32, 32 * pair.r + 16);
    await page.mouse.move(at.x, at.y);
    await cursorAt(`${pair.c} ${pair.r}`);
    await page.keyboard.press("Space");
    await expectSwapped(page, rows, pair, "Space");
  }
  await page.mouse.move(2, 2); // off the canvas, so the pointer moves the cursor no more
  rows = await board(page);
  pair = quietPair(rows, pair ? pair.r : -1);
  if (!pair) fail("no second pair of blocks to swap quietly:\n" + rows.join("\n"));
  else {
    at = await pagePoint(page, 32 * pair.c + 32, 32 * pair.r + 16);
    await page.touchscreen.tap(at.x, at.y);
    const now = await cursorAt(`${pair.c} ${pair.r}`);
    expect(now === `${pair.c} ${pair.r}`, `a tap puts the cursor on column ${pair.c}, row ${pair.r} (${now})`);
    await expectSwapped(page, rows, pair, "a tap");
  }

  // p hides the board; e shakes it.
  at = await pagePoint(page, 100, 5);
  await page.mouse.move(at.x, at.y); // the cursor to the top row, out of the board's way
  await page.keyboard.press("p");
  // A points' figure may still be flying over the board from the last swap: the board is
  // hidden once it has flown off.
  const hidden = await until(async () => {
    rows = await board(page);
    return rows.slice(5).every((row) => row === "......");
  }, 5000);
  expect(hidden, hidden ? "p hides the board" : `p leaves the board in sight:\n${rows.join("\n")}`);
  await page.keyboard.press("p");
  if (!(await reachesState(page, ST_RUNNING))) fail("a second p does not resume the game");
  const heard = await page.evaluate(() => window.played.length);
  await page.keyboard.press("e");
  const offPlace = (rows) => rows.join("").replace(/[^?]/g, "").length;
  await until(async () => offPlace((rows = await board(page))) > 20, 5000, 20);
  const blurred = offPlace(rows);
  expect(blurred > 20, `e shakes the board: ${blurred} cells off their places`);
  const quake = await page.evaluate((from) => window.played.slice(from), heard);
  expect(quake.includes(DATA + "wav/earthquake.wav"), `e plays the earthquake (${quake})`);

  // The music's volume keys, as Chrome reports them.
  const volume = () => page.evaluate(() => Math.round(SDL.music.volume * 128) + " " +
    Math.round(SDL.music.audio.webAudioGainNode.gain.value * 128));
  for (const [key, want] of [["Minus", "54 54"], ["Equal", "64 64"], ["Equal", "74 74"], ["m", "0 0"]]) {
    await page.keyboard.press(key);
    const now = (await until(async () => (await volume()) === want && want, 5000, 20)) || (await volume());
    expect(now === want, `${key} sets the music's volume to ${want.split(" ")[0]} (${now})`);
  }

  // Escape: a browser has nothing to quit to, so it pauses a game in play and does nothing
  // more (a second one leaves it paused, as p then shows by resuming it), and s deals a new
  // game with no reload.
  const state = () => page.evaluate(() => Module._murvo_state());
  await page.keyboard.press("Escape");
  expect(await until(async () => (await state()) === 3, 5000), `Escape pauses the game in play (${await state()})`);
  await page.keyboard.press("Escape");
  await page.keyboard.press("p");
  expect(await until(async () => (await state()) === 2, 5000), `a second Escape leaves it paused, for p to resume (${await state()})`);
  await page.keyboard.press("s");
  rows = await dealtBoard(() => board(page));
  const said = await page.evaluate(() => document.getElementById("said").textContent);
  expect(blockCount(rows) >= 20 && !/ended|[Rr]eload/.test(said), `and s deals a new game, no reload asked for ('${said}')`);
  expect(errors.length === 0, `no error in the page (${errors})`);
  expect(outside.length === 0, `the page asks nothing of any other server (${outside})`);
  await page.close();

  // A pad, faked where the emulation reads the browser's pads, in the standard mapping: Start
  // deals a game and pauses it, the d-pad and the stick move the cursor, A swaps.
  const padded = await browser.newPage();
  await padded.setViewport({ width: 800, height: 1200 });
  await padded.evaluateOnNewDocument(() => {
    const up = () => ({ pressed: false, touched: false, value: 0 });
    const pad = { id: "murvo test pad", index: 0, connected: true, mapping: "standard", timestamp: 1,
                  buttons: Array.from({ length: 17 }, up), axes: [0, 0, 0, 0] };
    window.padButton = (i, down) => {
      pad.buttons[i] = { pressed: down, touched: down, value: down ? 1 : 0 };
      pad.timestamp++;
    };
    window.padAxis = (i, value) => {
      pad.axes[i] = value;
      pad.timestamp++;
    };
    Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [pad, null, null, null] });
  });
  await padded.goto(server.origin + "/");
  await padded.waitForFunction(() => window.SDL && SDL.screen && Module._murvo_state, { timeout: 20000 }).catch(() => {});
  await reachesState(padded, ST_TITLE);
  // The page reads the pad only when the game waits, so a short press may be held long enough
  // for its repeat (80 to 120 ms after it is seen): a move is one step or more in its direction.
  const press = async (button) => {
    await padded.evaluate((b) => padButton(b, true), button);
    await sleep(60);
    await padded.evaluate((b) => padButton(b, false), button);
    await sleep(120);
  };
  const moved = (from, to, dc, dr) => {
    const [c, r] = to.split(" ").map(Number);
    return Math.sign(c - from[0]) === dc && Math.sign(r - from[1]) === dr && (c !== from[0] || r !== from[1]);
  };
  const title = await until(() => canvasCheck(padded, "picture", path.join(site, "help.png")), 5000);
  expect(title !== null, `with a pad the title screen shows as ever (${title})`);
  await press(9);
  rows = await dealtBoard(() => board(padded));
  const dealt = blockCount(rows);
  expect(dealt >= 20, `the pad's Start deals a board of ${dealt} blocks`);
  for (const [how, act, dc, dr] of [
    ["the d-pad's right", () => press(15), 1, 0],
    ["the d-pad's up", () => press(12), 0, -1],
    ["the stick pushed left", async () => {
      await padded.evaluate(() => padAxis(0, -1));
      await sleep(60);
      await padded.evaluate(() => padAxis(0, 0));
      await sleep(150);
    }, -1, 0],
  ]) {
    const before = await until(() => cursor(padded), 5000);
    if (!before) {
      fail(`before ${how}, no cursor on the board`);
      continue;
    }
    const from = before.split(" ").map(Number);
    await act();
    const now = await until(() => cursor(padded), 5000);
    expect(now && moved(from, now, dc, dr), `${how} moves the cursor from ${from.join(" ")} to ${now}`);
  }
  // Two directions held, one let go: the other goes on repeating. (Letting go of a d-pad
  // button lets go of its own direction only, not of whichever is held.) Left is held first,
  // then down, which moves and repeats; left is let go as soon as the cursor has moved down,
  // and down goes on to the bottom row.
  const row = async () => Number(((await until(() => cursor(padded), 5000)) || "0 99").split(" ")[1]);
  for (let i = 0; i < 4; i++) await press(12);
  const column = async () => Number(((await until(() => cursor(padded), 5000)) || "0 0").split(" ")[0]);
  const wasAt = await column();
  await padded.evaluate(() => padButton(14, true));
  await until(async () => (await column()) < wasAt || wasAt === 0, 5000, 20);
  const top = await row();
  await padded.evaluate(() => padButton(13, true));
  await until(async () => (await row()) > top, 5000, 20);
  await padded.evaluate(() => padButton(14, false));
  const afterLetGo = await row();
  const repeated = await until(async () => (await row()) === 15, 5000);
  await padded.evaluate(() => padButton(13, false));
  expect(afterLetGo < 15 && repeated,
    `with left and down held, letting go of left leaves down repeating (row ${top}, ${afterLetGo} at the letting go, then ${await row()})`);
  const from = ((await until(() => cursor(padded), 5000)) || "0 0").split(" ").map(Number);
  await press(9);
  const showing = (rows) => rows.filter((row, r) => r >= 5 && r !== from[1] && row !== "......");
  await until(async () => showing((rows = await board(padded))).length === 0, 5000);
  const shown = showing(rows);
  expect(shown.length === 0, `the pad's Start pauses the game in play (${shown.length} rows still show blocks)`);
  await padded.close();

  if (dumper && replays) await keptBetweenGames();
  await keptByEveryTab();

  // A file missing from the data: the page shows the game's own line, as the desktop prints it.
  for (const [file, said] of [
    ["img/game.png", `Can't load image '${DATA}img/game.png': Couldn't open ${DATA}img/game.png`],
    ["wav/start.wav", `Error loading wav: Couldn't open ${DATA}wav/start.wav`],
    ["mp3/track-01.mp3", `Can't load music: Couldn't open ${DATA}mp3/track-01.mp3`],
  ]) {
    const broken = await browser.newPage();
    // Taken away once the data is in place, just before the game starts.
    await broken.evaluateOnNewDocument((gone) => {
      let module;
      Object.defineProperty(window, "Module", {
        configurable: true,
        get: () => module,
        set: (value) => {
          module = value;
          module.onRuntimeInitialized = () => FS.unlink(gone);
        },
      });
    }, DATA + file);
    await broken.goto(server.origin + "/");
    await broken.waitForFunction((text) => document.getElementById("said").textContent.includes(text), { timeout: 20000 }, said)
      .then(() => ok(`without ${file} the page says '${said}'`),
            async () => fail(`without ${file} the page says '${await broken.evaluate(() => document.getElementById("said").textContent)}'`));
    await broken.close();
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
