// The page's layout in every state on every screen, in headless Chromium: the phone test's
// screens both ways up, and desktop windows, each state driven by the page's own buttons and
// keys (a game brought to its end at once by many ticks a period, a link watched, a link that
// holds no game, posts to a board of the test's own, a race asked for, played, paused, ended and
// watched from its link, begun on a window where two boards fit and measured on every screen,
// or on a phone told that they do not fit; a live race through the board asking a name,
// waiting with its link, raced and watched, its opponent dropped, and one refused), and checked
// from the page's own boxes:
// no text or button off the screen unless the page scrolls to it (and the page scrolls only
// where the board is at its least), the newest message line in sight, no text over the board or
// a button, no text cut off at a side or hidden by its own box, message lines within the screen, no text under 12 CSS
// px, and on a phone the board's cells at least 28 CSS px where the screen has room for that.
// A table of states by screens is printed; given SHEET.png, a contact sheet of every one.
//   node layout_test.mjs SITE BOARD SEEDED [SHEET.png]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { dailySeed, launch, PHONE_AGENT, SCREENS, serve, startBoard, swapUnlike, tally, until, utcDate } from "./browser.mjs";

const [site, boardProgram, seeded, sheet] = process.argv.slice(2);
if (!site || !boardProgram || !seeded) {
  console.error("usage: node layout_test.mjs SITE BOARD SEEDED [SHEET.png]");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-layout-"));
const { fail, expect, failures } = tally();
const ticker = fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8");
const ST_TITLE = 0, ST_RUNNING = 2, ST_PAUSED = 3, ST_OVER = 4;
const DESKTOP_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36";
// A name that is another player's on the board, and one of the longest a board takes.
const TAKEN = "Zoë", LONGEST = "Wolfeschlegelsteinha";

// Every screen both ways up, and two desktop windows more; touch screens and the others apart,
// since a page emulated as the one is reloaded to become the other.
const label = ([, width, height, ratio]) => `${width}x${height}@${ratio}`;
const turned = SCREENS.flatMap(([name, width, height, ratio, touch]) =>
  [[name, width, height, ratio, touch], [name + " turned", height, width, ratio, touch]]);
const screens = [...turned.filter((s, i) => turned.findIndex((t) => label(t) === label(s)) === i),
                 ["desktop", 1280, 800, 1, false], ["small desktop", 800, 600, 1, false]];
const STATES = ["help screen", "play", "paused", "game over", "share and post", "waiting offline", "posted", "refused",
                "Scores open", "today's deal ready", "watching", "replay ended", "bad link",
                "race asked", "race play", "race paused", "race over", "race watched",
                "online name", "online waiting", "online racing", "online dropped", "online refused", "online link too small"];
// Screens where the board in play leaves no room for what the game over adds, even with no
// buttons at all: on the phone upright the board of 4 screen pixels a game pixel leaves 141
// CSS px under it, and the line to share, whole at 390 px wide, is some 105 of them, the name
// field 32 and a gap 8 more. There the board is the next smaller, the column beside it.
const KEPT_WHERE_NOT = ["390x844@3"];
const found = new Map();  // state -> screen label -> what broke ("" for nothing)
let raceLink = "";        // a short race's link, made headless

// What breaks the rules on the page as it is now, as short words, from the boxes of everything
// with text, every control and the board.
function broken() {
  const dpr = devicePixelRatio, W = innerWidth, H = innerHeight;
  const doc = document.scrollingElement;
  const canvas = Module.canvas.getBoundingClientRect();
  const scale = canvas.width / Module.canvas.width;  // a board's 195 game pixels, or a race's 420
  const scrolls = doc.scrollWidth > W + 0.5 || doc.scrollHeight > H + 0.5;
  const overlay = document.body.classList.contains("scores-open");
  const out = new Set(), why = [];
  const note = (word, what) => {
    out.add(word);
    if (why.length < 6) why.push(`${word}: ${what}`);
  };
  const name = (e) => (e.id ? "#" + e.id : e.tagName.toLowerCase()) + (e.textContent.trim() ? ` '${e.textContent.trim().slice(0, 30)}'` : "");
  // Each box as it shows: cut by the ancestors that clip; whether a box that scrolls cut it.
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, inScroller = false, cutSide = false;
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible" && s.clipPath === "none") continue;
      const c = a.getBoundingClientRect();
      if (s.overflowY === "auto" || s.overflowY === "scroll") inScroller = true;
      if (box.left < c.left - 0.5 || box.right > c.right + 0.5) cutSide = true;
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right),
              bottom: Math.min(box.bottom, c.bottom) };
    }
    return { box, rect: r, inScroller, cutSide, area: Math.max(0, box.right - box.left) * Math.max(0, box.bottom - box.top) };
  };
  const ownText = (e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  const parts = [...document.querySelectorAll("body *")].filter((e) => {
    if (e.closest(".unseen") || !e.getClientRects().length) return false;
    const s = getComputedStyle(e);
    if (s.visibility === "hidden" || s.opacity === "0") return false;
    return e.matches("button, input, label, canvas") || ownText(e);
  }).map((e) => ({ e, ...shown(e), text: ownText(e) || e.matches("input"), control: e.matches("button, input, label, canvas") }))
    .filter((p) => p.area > 1 || p.inScroller);
  for (const p of parts) {
    const { box, rect } = p;
    // Off the screen, where the page cannot scroll to it.
    if (!p.inScroller || p.area > 1) {
      const x = box.left + scrollX, y = box.top + scrollY, r = box.right + scrollX, b = box.bottom + scrollY;
      if (x < -0.5 || y < -0.5 || r > doc.scrollWidth + 0.5 || b > doc.scrollHeight + 0.5) note("off", name(p.e));
    }
    if (p.text && p.cutSide) note("cut", name(p.e));
    // Text its own box hides part of (the message lines scroll on purpose: the newest is checked).
    const own = getComputedStyle(p.e), hides = (v) => v === "hidden" || v === "clip";
    if (ownText(p.e) && !p.e.matches("#said") &&
        ((hides(own.overflowY) && p.e.scrollHeight > p.e.clientHeight + 1) || (hides(own.overflowX) && p.e.scrollWidth > p.e.clientWidth + 1)))
      note("cut", `${name(p.e)} hides ${p.e.scrollWidth}x${p.e.scrollHeight} in ${p.e.clientWidth}x${p.e.clientHeight}`);
    if (p.text && parseFloat(getComputedStyle(p.e).fontSize) < 11.99) note("small", `${name(p.e)} ${getComputedStyle(p.e).fontSize}`);
    if (p.e.matches("#said p") && (rect.left < -0.5 || rect.right > W + 0.5 || p.e.scrollWidth > p.e.clientWidth + 1))
      note("wrap", name(p.e));
  }
  // Over one another: text over the board or a control, a control over the board or another.
  for (let i = 0; i < parts.length; i++)
    for (let j = i + 1; j < parts.length; j++) {
      const a = parts[i], b = parts[j];
      if (!(a.control || b.control) || a.e.contains(b.e) || b.e.contains(a.e)) continue;
      // The scores drawn over the board cover it: it is not in sight beneath them.
      if (overlay && (a.e === Module.canvas || b.e === Module.canvas) && (a.e.closest("#kept") || b.e.closest("#kept"))) continue;
      const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
      const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
      if (w > 0.5 && h > 0.5) note("overlap", `${name(a.e)} and ${name(b.e)}`);
    }
  // The newest line, in sight as the page stands, whole.
  const lines = document.querySelectorAll("#said p");
  const newest = lines[lines.length - 1];
  if (newest) {
    const { box, rect } = shown(newest);
    const whole = Math.abs(box.top - rect.top) < 1 && Math.abs(box.bottom - rect.bottom) < 1;
    if (!whole || rect.top < -0.5 || rect.bottom > H + 0.5 || rect.left < -0.5 || rect.right > W + 0.5) note("newest", name(newest));
  }
  // The page scrolls only where not even one screen pixel a game pixel fits.
  if (scrolls && Math.round(scale * dpr) > 1) note("scroll", `${doc.scrollWidth}x${doc.scrollHeight} at ${scale}`);
  // On a phone, cells of 28 CSS px at least where the screen has room for such a board and the
  // least of the buttons and the line beside it (two buttons a row) or under it.
  if (matchMedia("(pointer: coarse)").matches) {
    const least = Math.ceil((28 / 32) * dpr - 1e-9) / dpr;
    const room = (195 * least + 164 <= W && 515 * least + 8 <= H) || (195 * least <= W && 515 * least + 160 <= H);
    if (room && 32 * scale < 27.99) note("cells", `${(32 * scale).toFixed(1)} px`);
  }
  return { words: [...out], why, cell: 32 * scale };
}

// Waits until the page is at rest: where each of its parts stands, what shows and what it says,
// alike from one look to the next, each look two frames after the last.
async function settled(page) {
  let last = null;
  await until(async () => {
    const now = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const parts = [...document.querySelectorAll("body *")].map((e) => {
        const r = e.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height, e.getClientRects().length];
      });
      done(JSON.stringify([parts, document.body.className, document.getElementById("said").innerText]));
    }))));
    const same = now === last;
    last = now;
    return same;
  }, 5000, 0);
}

// Lays the page out for a screen and waits until the fit is done.
async function show(page, [, width, height, ratio, touch]) {
  await page.setViewport({ width, height, deviceScaleFactor: ratio, isMobile: touch, hasTouch: touch });
  await settled(page);
}

let shots = 0;
// Checks the page in STATE on each of SCREENS, and keeps a small picture of each for the sheet.
async function measure(page, state, group) {
  const row = found.get(state) || new Map();
  found.set(state, row);
  for (const screen of group) {
    await show(page, screen);
    const { words, why, cell } = await page.evaluate(broken);
    row.set(label(screen), words.join(" "));
    screen.cell = screen.cell || cell;
    screen.cells = { ...screen.cells, [state]: cell };
    expect(words.length === 0, `${state} on ${screen[0]} ${label(screen)}: ${why.join("; ") || "all in order"}`);
    if (sheet) {
      const file = path.join(tmp, `shot-${String(shots++).padStart(3, "0")}.png`);
      const [, width, height, ratio] = screen;
      const fit = 240 / Math.max(width, height) / ratio;
      await page.screenshot({ path: file, clip: { x: 0, y: 0, width, height, scale: fit * ratio }, captureBeyondViewport: false });
      screen.shots = screen.shots || {};
      screen.shots[state] = file;
    }
  }
  await show(page, group[0]);
}

const said = (page) => page.evaluate(() => document.getElementById("said").innerText);
const state = (page) => page.evaluate(() => Module._murvo_state());
const saidHas = (page, text, limit = 20000) => until(async () => (await said(page)).includes(text), limit);

// A page of the site on the first of the group's screens, at FRAGMENT, once the game runs.
async function visit(page, origin, fragment) {
  await page.goto("about:blank");
  await page.goto(origin + "/" + fragment);
  await page.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun && Module._murvo_state,
    { timeout: 30000 });
  await settled(page);
}

// A game in play brought to its end at once: many ticks a period.
async function toGameOver(page) {
  await page.evaluate(() => (murvoTicker.times = 60));
  const over = await until(async () => (await state(page)) === ST_OVER, 60000, 100);
  await page.evaluate(() => (murvoTicker.times = 1));
  if (!over) throw new Error("no game over");
  await settled(page);
}

// Posts the game under NAME from the page's own field and button.
async function post(page, name) {
  await page.evaluate((name) => (document.getElementById("post-name").value = name), name);
  await page.$eval("#post button", (button) => button.click());
}

// Every state, in order, on one page for the whole group of screens.
async function states(browser, group, origin, link, which) {
  const page = await browser.newPage();
  const [, width, height, ratio, touch] = group[0];
  await page.emulate({ viewport: { width, height, deviceScaleFactor: ratio, isMobile: touch, hasTouch: touch },
                       userAgent: touch ? PHONE_AGENT : DESKTOP_AGENT });
  await page.evaluateOnNewDocument(() => (window.murvoTicker = { held: false, every: 40 }));
  await page.evaluateOnNewDocument(ticker);
  await visit(page, origin, "");
  await measure(page, "help screen", group);

  // A game of the clock's deal: in play, paused, at its end.
  await page.keyboard.press("s");
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  await until(() => page.evaluate(() => (UTF8ToString(Module._murvo_board()).replace(/\n/g, "").match(/../g) || []).filter((cell) => cell[0] !== ".").length >= 20), 10000);
  await measure(page, "play", group);
  await page.keyboard.press("p");
  await until(async () => (await state(page)) === ST_PAUSED, 5000);
  await measure(page, "paused", group);
  await page.keyboard.press("p");
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  await toGameOver(page);
  await measure(page, "game over", group);

  // Today's deal to its end: the line to share, Post my score; posted while offline, waiting;
  // then online, posted. Again, under a name that is another player's: refused.
  await page.$eval("#today", (button) => button.click());
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  await swapUnlike(page, which);
  await toGameOver(page);
  const offered = () => page.waitForFunction(() => !document.getElementById("post").hidden && !document.getElementById("share").hidden,
    { timeout: 10000 });
  await offered();
  // The name field takes no more than the board does, characters as it counts them, and says
  // so, as they are typed and when they are pasted.
  await page.evaluate(() => (document.getElementById("post-name").value = ""));
  await page.focus("#post-name");
  await page.keyboard.type("Abcdefghijklmnopqrstuvwxyz");
  const typed = await page.evaluate(() => [document.getElementById("post-name").value, document.getElementById("post-note")?.textContent ?? ""]);
  await page.evaluate(() => {
    const field = document.getElementById("post-name");
    field.value = "\u{1F98A}".repeat(26);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  const pasted = await page.evaluate(() => [...document.getElementById("post-name").value].length);
  expect(typed[0] === "Abcdefghijklmnopqrst" && /at most/.test(typed[1]) && pasted === 20 && (await state(page)) === ST_OVER,
    `the name field keeps 20 of 26 characters typed ('${typed[0]}') and says so ('${typed[1]}'), 20 of 26 foxes pasted (${pasted})`);
  await measure(page, "share and post", group);
  await page.setOfflineMode(true);
  await post(page, LONGEST.slice(0, 16) + (touch ? "tt" : "dd"));
  if (!(await saidHas(page, "Not sent yet"))) throw new Error("posted offline, nothing said: " + (await said(page)));
  await measure(page, "waiting offline", group);
  await page.setOfflineMode(false);
  if (!(await saidHas(page, "Posted:"))) throw new Error("online again, not posted: " + (await said(page)));
  // The world's table read afresh after the post.
  await until(() => page.evaluate(() => document.getElementById("world-best").children.length >= 3), 10000);
  await measure(page, "posted", group);
  // Under the name it keeps the page posts the next game with no asking: taken away, the name
  // is asked for again.
  await page.evaluate(() => {
    const kept = JSON.parse(localStorage.getItem("murvo-world"));
    localStorage.setItem("murvo-world", JSON.stringify({ ...kept, name: "" }));
  });
  await page.keyboard.press("s");
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  await swapUnlike(page, which + 1);
  await toGameOver(page);
  await offered();
  await post(page, TAKEN);
  if (!(await saidHas(page, "refused"))) throw new Error("the taken name was not refused: " + (await said(page)));
  await measure(page, "refused", group);

  // The scores over the board, from the Scores button as a finger or the keyboard presses it.
  await page.evaluate(() => document.getElementById("show-scores").click());
  await page.waitForFunction(() => document.body.classList.contains("scores-open"), { timeout: 5000 });
  await measure(page, "Scores open", group);
  await page.keyboard.press("Escape");

  await visit(page, origin, "#daily");
  if (!(await saidHas(page, "Ready to play"))) throw new Error("#daily is not ready: " + (await said(page)));
  await measure(page, "today's deal ready", group);

  // A link watched at its own pace; then to its end at once.
  await visit(page, origin, "#r=" + link);
  await measure(page, "watching", group);
  await page.evaluate(() => (murvoTicker.times = 60));
  if (!(await saidHas(page, "The replay has ended", 60000))) throw new Error("the link never ended: " + (await said(page)));
  await page.evaluate(() => (murvoTicker.times = 1));
  await settled(page);
  await measure(page, "replay ended", group);

  await visit(page, origin, "#r=hello");
  if (!(await saidHas(page, "does not hold a murvo game"))) throw new Error("a bad link not told: " + (await said(page)));
  await measure(page, "bad link", group);

  // A race, begun where two boards fit; on a phone, the line that says they do not.
  const roomy = group.find(([, w, h]) => w >= 1280 && h >= 800);
  const race = () => page.evaluate(() => Module._murvo_race_state());
  if (roomy) await show(page, roomy);
  await visit(page, origin, "#race=42");
  await measure(page, "race asked", group);
  if (roomy) {
    if ((await race()) < 0) throw new Error("no race on " + label(roomy) + ": " + (await said(page)));
    await page.keyboard.press("n");
    await until(async () => (await race()) === ST_RUNNING, 5000);
    await measure(page, "race play", group);
    await page.keyboard.press("p");
    await until(async () => (await race()) === ST_PAUSED, 5000);
    await measure(page, "race paused", group);
    await page.keyboard.press("p");
    await page.evaluate(() => (murvoTicker.times = 60));
    if (!(await saidHas(page, "murvo race, deal 42: ", 60000))) throw new Error("the race never ended: " + (await said(page)));
    await page.evaluate(() => (murvoTicker.times = 1));
    await measure(page, "race over", group);
    await visit(page, origin, "#r=" + raceLink);
    await page.evaluate(() => (murvoTicker.times = 60));
    if (!(await saidHas(page, "The race has ended", 60000))) throw new Error("the race's link never ended: " + (await said(page)));
    await page.evaluate(() => (murvoTicker.times = 1));
    await measure(page, "race watched", group);
    await online(page, origin, group, roomy);
  } else {
    // A live race's link opened on a phone: the line that says where to open it.
    await visit(page, origin, "#race=BCDFGH");
    if (!(await saidHas(page, "open its link on a larger one"))) throw new Error("a live race's link on a phone, not told: " + (await said(page)));
    await measure(page, "online link too small", group);
  }
  await page.close();
  // The board keeps its size from play to the game over with the most beside it: the buttons
  // and the column give way first.
  for (const screen of group)
    expect(screen.cells.play === screen.cells["share and post"] || KEPT_WHERE_NOT.includes(label(screen)),
      `the board keeps its size from play to share and post on ${screen[0]} ${label(screen)}: cells of ${screen.cells.play.toFixed(1)} and ${screen.cells["share and post"].toFixed(1)} CSS px` +
      (KEPT_WHERE_NOT.includes(label(screen)) ? " (no room to keep it there)" : ""));
}

// A live race through the board, on a window where two boards fit: the name asked for, the
// race waiting with its link to send, raced with one watching (the other player and the
// spectator each a browser of their own), the other player dropped out, and a race the board
// refuses. The names are long, as the words that hold them are.
async function online(page, origin, group, roomy) {
  const state = () => page.evaluate(() => JSON.parse(UTF8ToString(Module._murvo_online_state()))).catch(() => ({ phase: -1 }));
  const phase = (want, limit = 30000) => until(async () => (await state()).phase === want, limit);
  const running = (p) => p.waitForFunction(() => window.Module && Module.calledRun && Module._murvo_online_state, { timeout: 30000 });
  const stranger = async (name, where) => {
    const context = await page.browser().createBrowserContext();
    const other = await context.newPage();
    if (name)
      await other.evaluateOnNewDocument((name) => localStorage.setItem("murvo-world", JSON.stringify({ name, tokens: {}, queue: [] })), name);
    await other.goto(where);
    await running(other);
    return context;
  };
  await page.evaluate(() => {
    const kept = JSON.parse(localStorage.getItem("murvo-world") || "{}");
    localStorage.setItem("murvo-world", JSON.stringify({ ...kept, name: "" }));
  });
  await show(page, roomy);
  await page.goto("about:blank");
  await page.goto(origin + "/#race=online");
  await page.waitForFunction(() => !document.getElementById("racer").hidden, { timeout: 30000 });
  await measure(page, "online name", group);
  await page.type("#racer-name", "Bartholomew Fairfax");
  await page.$eval("#racer", (form) => form.requestSubmit());
  await running(page);
  if (!(await phase(1))) throw new Error("the race never waited for its second player: " + (await said(page)));
  const link = await until(() => page.evaluate(() => document.getElementById("online-link").textContent), 10000);
  await measure(page, "online waiting", group);
  const rival = await stranger("Maximilian Ashworth", link);
  if (!(await phase(3))) throw new Error("the race never started: " + (await said(page)));
  const watcher = await stranger("", link);
  await until(() => page.evaluate(() => document.getElementById("online-watching").textContent === "1 watching"), 10000);
  await measure(page, "online racing", group);
  await rival.close();
  if (!(await saidHas(page, "dropped out"))) throw new Error("the dropped player was not told: " + (await said(page)));
  await measure(page, "online dropped", group);
  await watcher.close();
  await show(page, roomy);
  await page.goto("about:blank");
  await page.goto(origin + "/#race=BCDFGH");
  await running(page);
  if (!(await phase(5))) throw new Error("a race that is not there was not refused: " + (await said(page)));
  await settled(page);
  await measure(page, "online refused", group);
}

// The table: a row a state, a column a screen, "ok" or what broke.
function table(group) {
  console.log(`state | ${group.map(label).join(" | ")}`);
  for (const state of STATES) {
    const row = found.get(state);
    if (row) console.log(`${state} | ${group.map((s) => row.get(label(s)) || (row.has(label(s)) ? "ok" : "-")).join(" | ")}`);
  }
  // The board's cell, and so the help picture's text (10.5 of the cell's 32 game pixels), as drawn.
  console.log(`cell, CSS px | ${group.map((s) => (s.cell ? s.cell.toFixed(1) : "-")).join(" | ")}`);
}

// The contact sheet: a row a state, a column a screen, each picture labelled, drawn in a page.
async function contactSheet(browser, group) {
  const cell = 200, head = 28;
  const cells = STATES.flatMap((state) => group.map((screen) => {
    const file = screen.shots && screen.shots[state];
    return { text: [state, label(screen)], png: file ? fs.readFileSync(file).toString("base64") : null };
  }));
  const page = await browser.newPage();
  const png = await page.evaluate(async (cells, columns, cell, head) => {
    const canvas = new OffscreenCanvas(columns * cell, Math.ceil(cells.length / columns) * (cell + head));
    const g = canvas.getContext("2d");
    g.fillStyle = "#202020";
    g.fillRect(0, 0, canvas.width, canvas.height);
    for (const [i, c] of cells.entries()) {
      const x = (i % columns) * cell, y = Math.floor(i / columns) * (cell + head);
      g.fillStyle = "#e8ecff";
      g.font = "11px sans-serif";
      g.fillText(c.text[0], x + 4, y + 12);
      g.fillText(c.text[1], x + 4, y + 24);
      if (!c.png) continue;
      const img = new Image();
      img.src = "data:image/png;base64," + c.png;
      await img.decode();
      const k = Math.min((cell - 8) / img.width, (cell - 8) / img.height);
      g.drawImage(img, x + 4, y + head, img.width * k, img.height * k);
    }
    const blob = await canvas.convertToBlob({ type: "image/png" });
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, cells, group.length, cell, head);
  fs.writeFileSync(sheet, Buffer.from(png, "base64"));
  await page.close();
  // A palette of 64 colours keeps it a fifth the size, its pictures as plain to the eye.
  try {
    execFileSync("convert", [sheet, "-dither", "None", "-colors", "64", "PNG8:" + sheet]);
  } catch {
    // ImageMagick missing: the sheet as drawn
  }
}

const board = await startBoard(boardProgram, tmp);
const server = await serve(site, { "/board.json": JSON.stringify({ url: board.origin + "/" }) });
const browser = await launch();
try {
  // Another player's games of today's deal on the board: one under the name the page is refused,
  // one under a name as long as names go.
  const date = utcDate();
  const made = (commands) => execFileSync(seeded, [String(dailySeed(date)), "--date", date.replace(/-/g, ""), "--commands",
    String(commands), "--link"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  for (const [name, commands] of [[TAKEN, 40], [LONGEST, 80]]) {
    const sent = await fetch(`${board.origin}/api/games`, { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name, replay: made(commands) }) });
    expect(sent.status === 201, `another player's game under '${name}' is on the board (${sent.status})`);
  }
  const link = made(60);
  raceLink = execFileSync(seeded, ["42", "--race", "--commands", "30"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  await states(browser, screens.filter((s) => s[4]), server.origin, link, 0);
  await states(browser, screens.filter((s) => !s[4]), server.origin, link, 3);
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  const all = [...screens.filter((s) => s[4]), ...screens.filter((s) => !s[4])];
  table(all);
  if (sheet) await contactSheet(browser, all);
  await browser.close();
  server.close();
  board.kill();
}
fs.rmSync(tmp, { recursive: true, force: true });
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
