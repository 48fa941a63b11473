// The page and the desktop race each other live, through the real murvo-board on 127.0.0.1: the
// page opens a race from its button and the desktop, in a window on an Xvfb server of the
// test's own, joins from the page's link; beside it the desktop opens a race and the page joins
// from the link the desktop prints, the page's own address before "#race=". Each race runs to
// its end: the page and the desktop say the same result in words, and each board is drawn alike
// in the page and in the desktop's window, cell for cell.
//   node race_desktop_test.mjs SITE BOARD GAME CHECK SHEET
// GAME is the installed murvo, CHECK murvo-shotcheck and SHEET the installed img/game.png.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {
  clickToReload, launch, onlineState as race, reachesPhase as reaches, serve, startBoard, tally, until, visitor as visitorOf,
} from "./browser.mjs";

const [site, boardProgram, game, check, sheet] = process.argv.slice(2);
if (!site || !boardProgram || !game || !check || !sheet) {
  console.error("usage: node race_desktop_test.mjs SITE BOARD GAME CHECK SHEET");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-race-desktop-"));
const { ok, fail, expect, failures } = tally();
// The client's phases (app/online.h).
const WAITING = 1, RACING = 3, ENDED = 4;
// An idle game of a fresh deal lasts some 100 s: the race's end is waited for that long and more.
const RACE_MS = 200000;
const children = [];

let browser, origin, display;

// An X server of the test's own; resolves to its display once it takes clients.
function startX() {
  const x = spawn("setpriv", ["--pdeathsig", "KILL", "Xvfb", "-displayfd", "3", "-screen", "0", "1000x600x24", "-nolisten",
    "tcp", "-noreset"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  children.push(x);
  return new Promise((ready, refused) => {
    const guard = setTimeout(() => refused(new Error("Xvfb did not start")), 20000);
    x.stdio[3].on("data", (d) => {
      clearTimeout(guard);
      ready(":" + String(d).trim());
    });
  });
}

// The desktop game as NAME with ARGS, its settings and kept files its own; its lines of
// standard output and error in `lines`, its window found by its process.
function desktop(name, args, settings = "") {
  const home = path.join(tmp, name);
  fs.mkdirSync(path.join(home, "config", "murvo"), { recursive: true });
  if (settings) fs.writeFileSync(path.join(home, "config", "murvo", "settings"), "murvo-settings 1\n" + settings);
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: path.join(home, "config"), XDG_DATA_HOME: path.join(home, "data"),
                SDL_AUDIODRIVER: "dummy", ASAN_OPTIONS: "detect_leaks=0" };
  const child = spawn("setpriv", ["--pdeathsig", "KILL", game, ...args], { env, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  child.lines = [];
  for (const stream of [child.stdout, child.stderr])
    readline.createInterface({ input: stream }).on("line", (line) => child.lines.push(line));
  child.said = (pattern) => child.lines.find((line) => pattern.test(line));
  child.window = () => until(() => {
    try {
      return execFileSync("xdotool", ["search", "--pid", String(child.pid)], { env, encoding: "utf8" }).split("\n")[0] || null;
    } catch {
      return null;
    }
  }, 10000);
  // Board B (0 the left, the player's own) as the window shows it, 16 rows of 6: 1-6, . or ?.
  child.board = async (b) => {
    const shot = path.join(tmp, `${name}-${b}.png`);
    execFileSync("sh", ["-c", `xwd -id "$1" -silent | convert xwd:- -crop 195x515+${b * 225}+0 +repage "png:$2"`, "sh",
      await child.window(), shot], { env });
    return execFileSync(check, ["board", shot, sheet], { encoding: "utf8" }).trim().split("\n").slice(-16).join("\n");
  };
  // A swap on the own board that makes a run, where the window shows one: true once made.
  child.makeRun = async () => {
    const shot = path.join(tmp, `${name}-own.png`), w = await child.window();
    execFileSync("sh", ["-c", `xwd -id "$1" -silent | convert xwd:- -crop 195x515+0+0 +repage "png:$2"`, "sh", w, shot], { env });
    let at;
    try {
      at = execFileSync(check, ["swap", shot, sheet], { encoding: "utf8" }).trim().split(/\s+/);
    } catch {
      return false;
    }
    // Through XTEST: a click sent to the window is not taken.
    execFileSync("xdotool", ["mousemove", "--window", w, at[0], at[1], "click", "1"], { env });
    return true;
  };
  // A swap where no run is to be made: a click on the board at X, Y.
  child.click = async (x, y) => {
    execFileSync("xdotool", ["mousemove", "--window", await child.window(), String(x), String(y), "click", "1"], { env });
  };
  child.env = env;
  return child;
}

const visitor = (name, where) => visitorOf(browser, origin, name, where);
const text = (page, id) => page.evaluate((id) => {
  const e = document.getElementById(id);
  return e && e.getClientRects().length ? e.textContent : "";
}, id);
// The page's board of SEAT, as shotcheck writes a board: the colours alone, '.' for empty.
const pageBoard = (page, seat) => page.evaluate((seat) => {
  const own = JSON.parse(UTF8ToString(Module._murvo_online_state())).seat;
  const b = own === 1 ? 1 - seat : seat;
  return UTF8ToString(Module._murvo_race_board(b)).trim().split("\n").map((row) => row.replace(/(.)./g, "$1")).join("\n");
}, seat);
// Two boards agree in every cell both can read.
const agree = (a, b) => a.length === b.length && [...a].every((c, i) => c === "?" || b[i] === "?" || c === b[i]);
const cells = (board) => board.replace(/[^1-6]/g, "").length;

// Both players play: the page moves and swaps from its keys, the desktop makes runs with the
// mouse, so that both streams carry commands.
async function play(page, desktopGame) {
  for (const key of ["ArrowDown", "Enter", "ArrowLeft", "Enter", "ArrowUp", "Enter"]) {
    await page.keyboard.press(key);
    await new Promise((done) => setTimeout(done, 60));
  }
  let made = 0;
  for (let tries = 0; tries < 40 && made < 2; tries++) {
    if (await desktopGame.makeRun()) {
      made++;
      await new Promise((done) => setTimeout(done, 1000));
    }
    await new Promise((done) => setTimeout(done, 300));
  }
  // A deal may offer no run for a while: a plain swap then, so that the stream still carries one.
  if (made === 0) await desktopGame.click(80, 496);
  ok(`the desktop gave commands with the mouse: ${made ? `${made} runs` : "a swap, no run being there"}`);
}

// The race's end on the page and on the desktop: the same words, and each seat's board the
// same on both. DESKTOP sits in seat DSEAT, its own board on the left.
async function sameEnd(what, page, desktopGame, dseat) {
  const [end, said] = await Promise.all([reaches(page, ENDED, RACE_MS, 500),
    until(() => desktopGame.said(/^Race over: /), RACE_MS, 500)]);
  expect(end && said, `${what}: the race ends on both (page '${end && end.result}', desktop '${said}')`);
  if (!end || !said) return;
  expect(said === `Race over: ${end.result}`, `${what}: both say the result in the same words: '${end.result}'`);
  // Each side may still be a frame from drawing the last of the streams it holds.
  for (const seat of [0, 1]) {
    let inPage = "", inWindow = "";
    const same = await until(async () => {
      [inPage, inWindow] = [await pageBoard(page, seat), await desktopGame.board(seat === dseat ? 0 : 1)];
      return cells(inPage) >= 20 && agree(inPage, inWindow);
    }, 10000, 250);
    expect(same, `${what}: seat ${seat}'s board is the same in the page and the window` + (same ? "" : `\n${inPage}\n--\n${inWindow}`));
  }
  expect(page.errors.length === 0, `${what}: no error in the page (${page.errors})`);
}

// The page opens, the desktop joins from the page's link.
async function pageOpens() {
  const ann = await visitor("ann", "");
  await ann.waitForFunction(() => !document.getElementById("race-online").hidden, { timeout: 10000 });
  // The page loads afresh for the race.
  await clickToReload(ann, "#race-online");
  const waiting = await reaches(ann, WAITING);
  const link = await until(() => text(ann, "online-link"), 10000);
  expect(waiting && link === `${origin}/#race=${waiting.code}`, `the page opens a race: ${link}`);
  const bob = desktop("bob", ["--join", link, "--board", boardUrl, "--name", "bob"]);
  const w = await bob.window();
  if (w) execFileSync("xdotool", ["windowmove", w, "0", "0"], { env: bob.env });
  const [a, b] = [await reaches(ann, RACING, 30000), await until(() => bob.said(/^The race is on: /), 30000)];
  expect(a && b === `The race is on: ann against bob, deal ${a.seed}.`, `the desktop joins the page's race: '${b}'`);
  await play(ann, bob);
  await sameEnd("the page's race", ann, bob, 1);
}

// The desktop opens, the page joins from the link the desktop prints.
async function desktopOpens() {
  const cat = desktop("cat", ["--race-online"], `board ${boardUrl}\nplayer cat\nsite ${origin}/\n`);
  const w = await cat.window();
  if (w) execFileSync("xdotool", ["windowmove", w, "480", "0"], { env: cat.env });
  const line = await until(() => cat.said(/^Send this link to race: /), 30000);
  const link = line && line.replace("Send this link to race: ", "");
  expect(link && new RegExp(`^${origin}/#race=[BCDFGHJKLMNPQRSTVWXZ]{6}$`).test(link), `the desktop opens a race: '${line}'`);
  if (!link) return;
  const dan = await visitor("dan", link);
  const racing = await reaches(dan, RACING, 30000);
  expect(racing && racing.seat === 1 && racing.names.join() === "cat,dan", `the page joins the desktop's race from its link`);
  await play(dan, cat);
  await sameEnd("the desktop's race", dan, cat, 0);
}

let boardUrl;
const board = await startBoard(boardProgram, tmp);
boardUrl = board.origin + "/";
const server = await serve(site, { "/board.json": JSON.stringify({ url: boardUrl }) });
origin = server.origin;
let skipped = false;
try {
  display = await startX();
  browser = await launch();
  const probe = await visitor("", "");
  skipped = !(await probe.$("#race-online"));
  await probe.browserContext().close();
  if (skipped) console.log("skipped: the page has no live races");
  else await Promise.all([pageOpens(), desktopOpens()]);
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  for (const child of children.reverse()) child.kill("SIGKILL");
  if (browser) await browser.close();
  server.close();
  board.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
}
void ok;
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : skipped ? 77 : 0);
