// A race in the page, in headless Chromium, against the desktop's own tools: "#race=42" opens the
// two boards side by side with the strip, n deals the board the replay dump deals for seed 42 to
// both, and each player's keys (and each of two pads) reach their own board only, read from the
// game and, for the cursors, from the canvas; on a tablet each board takes the touches on it,
// two fingers at once; a race's link made headless plays both boards to the points and boards
// the dump gives for it, the result in the strip; a screen too small for two boards is told so
// and plays the game for one, with no Race button; and the race's page keeps to the screen in each of these states.
//   node race_test.mjs SITE DUMP SEEDED CHECK MEDIA
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { dumpEnd, launch, serve, shotcheck, tally, until } from "./browser.mjs";

const [site, dumper, seeded, check, media] = process.argv.slice(2);
if (!site || !dumper || !seeded || !check || !media) {
  console.error("usage: node race_test.mjs SITE DUMP SEEDED CHECK MEDIA");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-race-"));
const { ok, fail, expect, failures } = tally();
const ticker = fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8");
const look = shotcheck(check, tmp);
const sheet = path.join(media, "img/game.png");
const ST_TITLE = 0, ST_RUNNING = 2, ST_PAUSED = 3;
const TABLET = "Mozilla/5.0 (Linux; Android 14; Pixel Tablet) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36";

// The board the dump deals for SEED, as the page's murvo_race_board gives it.
const dealtBy = (seed) => dumpEnd(execFileSync(dumper, ["--deal", String(seed)], { encoding: "utf8" })).board;

// A page of the site at FRAGMENT on SCREEN (a viewport, or a device to emulate), its ticks every
// EVERY ms, once the game runs; pads, when asked for, are two fake pads the page can press.
async function open(browser, origin, fragment, screen, { every = 40, pads = false } = {}) {
  const page = await browser.newPage();
  if (screen.hasTouch) await page.emulate({ viewport: screen, userAgent: TABLET });
  else await page.setViewport(screen);
  await page.evaluateOnNewDocument((every) => (window.murvoTicker = { held: false, every }), every);
  await page.evaluateOnNewDocument(ticker);
  if (pads)
    await page.evaluateOnNewDocument(() => {
      const up = () => ({ pressed: false, touched: false, value: 0 });
      const made = [0, 1].map((index) => ({ id: `murvo test pad ${index}`, index, connected: true, mapping: "standard",
                                            timestamp: 1, buttons: Array.from({ length: 17 }, up), axes: [0, 0, 0, 0] }));
      window.padButton = (p, i, down) => {
        made[p].buttons[i] = { pressed: down, touched: down, value: down ? 1 : 0 };
        made[p].timestamp++;
      };
      Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [made[0], made[1], null, null] });
    });
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  await page.goto(origin + "/" + fragment);
  await page.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun, { timeout: 30000 });
  return page;
}

const said = (page) => page.evaluate(() => document.getElementById("said").innerText);
const waitSaid = (page, text, limit = 60000) =>
  page.waitForFunction((text) => document.getElementById("said").innerText.includes(text), { timeout: limit }, text)
    .then(() => true, () => false);
const raceState = (page) => page.evaluate(() => Module._murvo_race_state());
const boards = (page) => page.evaluate(() => [0, 1].map((b) => UTF8ToString(Module._murvo_race_board(b))));
const cursors = (page) => page.evaluate(() => [0, 1].map((b) => {
  const at = Module._murvo_race_cursor(b);
  return `${Math.floor(at / 100)} ${at % 100}`;
}).join(" / "));
const quakes = (page) => page.evaluate(() => [0, 1].map((b) => Module._murvo_race_quakes(b)).join(" "));
const hold = (page, held) => page.evaluate((held) => (murvoTicker.held = held), held);

// The canvas as a PNG in base64: whole, or one board's half of it.
const picture = (page, half) => page.evaluate((half) => {
  if (half === undefined) return Module.canvas.toDataURL("image/png").split(",")[1];
  const one = document.createElement("canvas");
  one.width = 195;
  one.height = 515;
  one.getContext("2d").drawImage(Module.canvas, half ? 225 : 0, 0, 195, 515, 0, 0, 195, 515);
  return one.toDataURL("image/png").split(",")[1];
}, half);
// Both cursors as murvo-shotcheck reads them from the canvas, "LC LR / RC RR".
const shownCursors = async (page) =>
  `${look(await picture(page, 0), "cursor", sheet)} / ${look(await picture(page, 1), "cursor", sheet)}`;

// Everything in sight on the page is on the screen, apart, and its text 12 CSS px or more.
async function laidOut(page, what) {
  const trouble = await page.evaluate(() => {
    const seen = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden" && !e.closest(".unseen");
    const boxes = [...document.querySelectorAll("canvas, button, #said p, #offers, #post")].filter(seen)
      .filter((e) => !e.closest("#controls") || matchMedia("(pointer: coarse)").matches)
      .map((e) => ({ e, r: e.getBoundingClientRect(), name: e.id || e.textContent.trim().slice(0, 20) || e.tagName }));
    const out = [];
    if (document.scrollingElement.scrollWidth > innerWidth || document.scrollingElement.scrollHeight > innerHeight)
      out.push("the page scrolls");
    for (const { r, name } of boxes)
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.push(`${name} off the screen`);
    const leaves = boxes.filter(({ e }) => e.id !== "offers");
    for (let i = 0; i < leaves.length; i++)
      for (let j = i + 1; j < leaves.length; j++) {
        const a = leaves[i].r, b = leaves[j].r;
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
          out.push(`${leaves[i].name} over ${leaves[j].name}`);
      }
    for (const { e, name } of boxes)
      if (e.tagName !== "CANVAS" && parseFloat(getComputedStyle(e).fontSize) < 12) out.push(`${name}'s text under 12 px`);
    return out;
  });
  expect(trouble.length === 0, `${what}: in sight, apart, no text under 12 px${trouble.length ? ` (${trouble.join("; ")})` : ""}`);
}

// The race by keyboard and by two pads on a desktop window.
async function keyboard(browser, origin) {
  const page = await open(browser, origin, "#race=42", { width: 1280, height: 800 }, { pads: true });
  const size = await page.evaluate(() => `${Module.canvas.width}x${Module.canvas.height} ${location.hash} ${document.title}`);
  expect(size === "420x515 #race=42 murvo race, deal 42", `#race=42 opens the race's frame: ${size}`);
  expect(await waitSaid(page, "Ready to race deal 42: press n.", 5000), `the line says how to start: '${await said(page)}'`);
  const help = await until(async () => look(await picture(page), "text", "196", "8", "n starts the race"), 10000);
  expect(help !== null, "before the race the strip says n starts it");
  await laidOut(page, "a race's help screen on 1280x800");

  await hold(page, true);
  await page.keyboard.press("n");
  await until(async () => (await raceState(page)) === ST_RUNNING && (await boards(page))[0].includes("1"), 5000, 20);
  const dealt = await boards(page), want = dealtBy(42);
  expect(dealt[0] === want && dealt[1] === want, "n deals both boards the board the dump deals for seed 42");
  expect(await cursors(page) === "3 8 / 3 8", `each cursor at 3 8: ${await cursors(page)}`);
  const moves = [
    ["w a, the left player's", ["w", "a"], "2 7 / 3 8"],
    ["Down Right, the right player's", ["ArrowDown", "ArrowRight"], "2 7 / 4 9"],
  ];
  for (const [what, keys, after] of moves) {
    for (const key of keys) await page.keyboard.press(key);
    const now = await until(async () => ((await cursors(page)) === after) && after, 3000, 20);
    expect(now, `${what} move their own cursor only: ${await cursors(page)}`);
  }
  // Both players at once: each holds a key while the other presses theirs.
  await page.keyboard.down("s");
  await page.keyboard.down("ArrowLeft");
  await page.keyboard.press("d");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.up("s");
  await page.keyboard.up("ArrowLeft");
  const both = await until(async () => ((await cursors(page)) === "3 8 / 3 8") && true, 3000, 20);
  expect(both, `two players' keys at once each reach their own board: ${await cursors(page)}`);
  // Swap and quake, each player's own: down to the bottom row, where the blocks are.
  for (let i = 0; i < 9; i++) {
    await page.keyboard.press("s");
    await page.keyboard.press("ArrowDown");
  }
  await until(async () => (await cursors(page)) === "3 15 / 3 15", 3000, 20);
  for (const [who, key, b] of [["the left player's f", "f", 0], ["the right player's Return", "Enter", 1]]) {
    const before = await boards(page);
    await page.keyboard.press(key);
    const after = await until(async () => {
      const now = await boards(page);
      return now[b] !== before[b] && now;
    }, 3000, 20);
    expect(after && after[1 - b] === before[1 - b], `${who} swaps on their own board only`);
  }
  for (const [who, key, want] of [["the left player's q", "q", "0 1"], ["the right player's right Shift", "ShiftRight", "0 0"]]) {
    await page.keyboard.press(key);
    const now = await until(async () => ((await quakes(page)) === want) && want, 3000, 20);
    expect(now, `${who} spends their own board's earthquake: ${await quakes(page)} left`);
  }

  // Each pad drives its own board: the first the left, the second the right.
  const padPress = async (p, button) => {
    const before = await cursors(page);
    await page.evaluate((p, button) => padButton(p, button, true), p, button);
    await until(async () => (await cursors(page)) !== before, 3000, 20);
    await page.evaluate((p, button) => padButton(p, button, false), p, button);
  };
  await padPress(0, 12);
  expect(await cursors(page) === "3 14 / 3 15", `the first pad's up moves the left cursor only: ${await cursors(page)}`);
  await padPress(1, 15);
  expect(await cursors(page) === "3 14 / 4 15", `the second pad's right moves the right cursor only: ${await cursors(page)}`);

  // As drawn: the ticks run again, and the canvas shows both cursors where the game has them.
  await hold(page, false);
  const shown = await until(async () => ((await shownCursors(page)) === "3 14 / 4 15") && true, 5000);
  expect(shown, `the canvas shows each cursor on its own board: ${await shownCursors(page)}`);
  await page.keyboard.press("p");
  expect(await until(async () => (await raceState(page)) === ST_PAUSED, 3000), "p pauses both boards");
  await page.keyboard.press("p");
  expect(await until(async () => (await raceState(page)) === ST_RUNNING, 3000), "and p again resumes them");
  await laidOut(page, "a race in play on 1280x800");
  expect(page.errors.length === 0, `no error in the page (${page.errors})`);
  await page.close();
}

// On a tablet each board takes the touches on it, two fingers at once.
async function touching(browser, origin) {
  const tablet = { width: 1024, height: 768, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
  const page = await open(browser, origin, "#race=42", tablet);
  await laidOut(page, "a race's help screen on a 1024x768 tablet");
  await hold(page, true);
  const names = await page.evaluate(() => [...document.querySelectorAll("#controls button, #offers button")]
    .filter((b) => b.getClientRects().length).map((b) => b.textContent).join(", "));
  expect(names === "Pause, Music down, Music up, Mute, New race, Left quake, Right quake, Play alone",
    `the race's buttons: ${names}`);
  await page.tap("#controls [data-race-key='78']");
  expect(await until(async () => (await raceState(page)) === ST_RUNNING, 5000, 20), "New race starts the race");
  // Where a cell of a board is on the screen: board 0 or 1, column, row.
  const box = await page.evaluate(() => JSON.parse(JSON.stringify(Module.canvas.getBoundingClientRect())));
  const at = (b, col, row) => ({ x: box.left + ((b ? 225 : 0) + 16 + col * 32 + 12) * box.width / 420,
                                 y: box.top + (row * 32 + 12) * box.height / 515 });
  let spot = at(0, 1, 12);
  await page.touchscreen.tap(spot.x, spot.y);
  expect(await until(async () => ((await cursors(page)) === "1 12 / 3 8") && true, 3000, 20),
    `a tap on the left board moves the left cursor only: ${await cursors(page)}`);
  spot = at(1, 4, 14);
  await page.touchscreen.tap(spot.x, spot.y);
  expect(await until(async () => ((await cursors(page)) === "1 12 / 4 14") && true, 3000, 20),
    `a tap on the right board moves the right cursor only: ${await cursors(page)}`);
  // Two fingers down at once, one on each board; the right one then slides far to the left,
  // over the strip and the left board: it stays the right board's.
  const cdp = await page.createCDPSession();
  const l = at(0, 2, 10), r = at(1, 0, 11), far = at(0, 3, 13);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ ...l, id: 1 }, { ...r, id: 2 }] });
  expect(await until(async () => ((await cursors(page)) === "2 10 / 0 11") && true, 3000, 20),
    `two fingers at once, each board takes its own: ${await cursors(page)}`);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ ...l, id: 1 }, { ...far, id: 2 }] });
  expect(await until(async () => ((await cursors(page)) === "2 10 / 0 13") && true, 3000, 20),
    `a finger slid off its board stays on it, the other finger's board as it was: ${await cursors(page)}`);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  for (const [name, want] of [["Left quake", "0 1"], ["Right quake", "0 0"]]) {
    await page.tap(`#controls [data-race-key='${name === "Left quake" ? 81 : 16}']`);
    const now = await until(async () => ((await quakes(page)) === want) && want, 3000, 20);
    expect(now, `${name} spends that board's earthquake only: ${await quakes(page)} left`);
  }
  await hold(page, false);
  await laidOut(page, "a race in play on a 1024x768 tablet");
  await page.emulate({ viewport: { ...tablet, width: 768, height: 1024 }, userAgent: TABLET });
  await laidOut(page, "a race in play on a 768x1024 tablet");
  expect(page.errors.length === 0, `no error in the page (${page.errors})`);
  await page.close();
}

// A race's link made headless, played to both boards' ends.
async function link(browser, origin) {
  const made = execFileSync(seeded, ["42", "--race", "--commands", "30"], { encoding: "utf8" }).trim();
  const lines = execFileSync(dumper, ["r=" + made], { encoding: "utf8" }).split(/^board \w+\n/m).slice(1);
  const native = lines.map(dumpEnd);
  const page = await open(browser, origin, "#r=" + made, { width: 1280, height: 800 }, { every: 4 });
  expect(await waitSaid(page, "A race of deal 42", 10000), `the line: '${(await said(page)).split("\n")[0]}'`);
  const [left, right] = native.map((n) => n.points);
  const by = Math.abs(left - right);
  const result = by === 0 ? "A draw" : `${left > right ? "Left" : "Right"} wins by ${by} point${by === 1 ? "" : "s"}`;
  const ended = `The race has ended: left ${left}, right ${right}. ${result}.`;
  expect(await waitSaid(page, ended), `it plays to its end: '${ended}'`);
  const last = await boards(page);
  expect(last[0] === native[0].board && last[1] === native[1].board, "each board ends as the dump's, cell for cell");
  const strip = await until(async () => look(await picture(page), "text", "196", "8", result), 5000);
  expect(strip !== null, `the strip gives the result: '${result}'`);
  await laidOut(page, "a race's link at its end on 1280x800");
  expect(page.errors.length === 0, `no error in the page (${page.errors})`);
  await page.close();
}

// The Race button of the game for one opens a race of a fresh deal, named in the address.
async function button(browser, origin) {
  const page = await open(browser, origin, "", { width: 1280, height: 800 });
  await page.click("#race-open");
  // The page loads afresh for the race: asked until the new one answers.
  const now = await until(() => page.evaluate(() => window.Module && Module.calledRun && SDL.screen && Module._murvo_race_state() >= 0 &&
    `${Module.canvas.width} ${location.hash} ${Module._murvo_race_state()}`).catch(() => null), 30000) || "no race";
  expect(/^420 #race=\d+ 0$/.test(now), `Race opens a race of a fresh deal, its seed in the address: ${now}`);
  const seed = now.split("=")[1].split(" ")[0];
  expect(await waitSaid(page, `Ready to race deal ${seed}: press n.`, 5000), "and says which");
  await page.close();
}

// Too small for two boards: the page says so and plays the game for one.
async function tooSmall(browser, origin) {
  const screens = [
    ["a phone held upright", { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
    ["a phone held sideways", { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true }],
    ["a small window", { width: 800, height: 480 }],
  ];
  for (const [what, screen] of screens) {
    const page = await open(browser, origin, "#race=42", screen);
    const told = await waitSaid(page, "A race's two boards side by side do not fit on this screen: here is the game for one.", 5000);
    const solo = await page.evaluate(() => `${Module.canvas.width} ${location.hash || "none"} ${Module._murvo_race_state()}`);
    expect(told && solo === "195 none -1", `${what}: the page says so and plays the game for one (${solo})`);
    expect(await page.evaluate(() => document.getElementById("race-open").hidden), `${what}: no Race button is offered`);
    await page.close();
  }
}

const server = await serve(site);
const browser = await launch();
try {
  await keyboard(browser, server.origin);
  await touching(browser, server.origin);
  await link(browser, server.origin);
  await button(browser, server.origin);
  await tooSmall(browser, server.origin);
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
