// The page and the world's table, in headless Chromium, against a murvo-board that the test
// starts on 127.0.0.1 with a database of its own: without board.json the page shows nothing of
// it; with one, today's world table beside the best scores, a name holding markup shown as
// text; a game of today's deal posted under a name, ranked with the page's own points and its
// token kept; a game posted while offline, sent once the page is online again, under the
// name typed in another case; a game begun before midnight offered, and one of the day before
// not. Against a board whose answers the test writes: a 429 waited out for its Retry-After,
// a new token for a known name kept, and the ranks' words.
// SEEDED, the seeded game maker, makes the other player's game.
//   node world_test.mjs SITE BOARD SEEDED
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { axeViolations, dailySeed, launch, serve, swapUnlike, tally, until, utcDate } from "./browser.mjs";

const [site, boardProgram, seeded] = process.argv.slice(2);
if (!site || !boardProgram || !seeded) {
  console.error("usage: node world_test.mjs SITE BOARD SEEDED");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-world-"));
const { fail, expect, failures } = tally();
const ticker = fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8");
const ST_RUNNING = 2, ST_OVER = 4;
const MARKUP = "<b>bold</b>";

// The board, on a free port of 127.0.0.1; resolves to it with its origin once it serves. It
// dies with this test, also when ctest kills the test at its timeout.
function startBoard() {
  const board = spawn("setpriv", ["--pdeathsig", "KILL", boardProgram, "--port", "0", "--database",
    "sqlite:" + path.join(tmp, "board.sqlite")], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((ready, refused) => {
    const guard = setTimeout(() => refused(new Error("the board never served")), 20000);
    readline.createInterface({ input: board.stdout }).on("line", (line) => {
      const at = line.match(/serving on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (!at) return;
      clearTimeout(guard);
      board.origin = at[1];
      ready(board);
    });
    board.on("exit", () => refused(new Error("the board stopped")));
  });
}

// A board whose answers the test writes: each post to /api/games takes the next of ANSWERS
// ({status, body, headers}) and is noted with its time and token; tables are empty. Resolves
// to it with its origin once it listens on 127.0.0.1.
function scriptedBoard(answers) {
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Content-Type, Authorization",
                 "Access-Control-Expose-Headers": "Retry-After", "Content-Type": "application/json" };
  const server = http.createServer((request, response) => {
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors);
      return response.end();
    }
    if (request.method !== "POST") {
      response.writeHead(200, cors);
      return response.end(JSON.stringify({ date: utcDate(), games: [] }));
    }
    let body = "";
    request.on("data", (piece) => (body += piece));
    request.on("end", () => {
      const answer = answers.shift() || { status: 503, body: { error: "no answer is left" } };
      server.posts.push({ at: Date.now(), authorization: request.headers.authorization || "", body: JSON.parse(body) });
      response.writeHead(answer.status, { ...cors, ...(answer.headers || {}) });
      response.end(JSON.stringify(answer.body));
    });
  });
  server.posts = [];
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => {
    server.origin = `http://127.0.0.1:${server.address().port}`;
    ready(server);
  }));
}

const today = (board) => fetch(`${board.origin}/api/boards/${utcDate()}?limit=100`).then((r) => r.json());

// A page of the site, its ticks every EVERY ms; PREPARE, when given, runs in it before its
// own scripts do, with ARG.
async function open(browser, origin, every = 4, prepare = null, arg = null) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument((every) => (window.murvoTicker = { held: false, every }), every);
  if (prepare) await page.evaluateOnNewDocument(prepare, arg);
  await page.evaluateOnNewDocument(ticker);
  await page.goto(origin + "/");
  await page.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun, { timeout: 30000 });
  return page;
}

const said = (page) => page.evaluate(() => document.getElementById("said").innerText);
const state = (page) => page.evaluate(() => Module._murvo_state());

// Plays the deal that HOW starts (a button or a key) to its game over, with the WHICH-th swap of
// unlike blocks at its start so that each game is a game of its own; resolves to its points.
async function playToOver(page, how, which) {
  if (how.startsWith("#")) await page.click(how);
  else await page.keyboard.press(how);
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  await swapUnlike(page, which);
  if (!(await until(async () => (await state(page)) === ST_OVER, 120000, 250))) throw new Error("no game over");
  return page.evaluate(() => Module._murvo_score());
}

const server = await serve(site);
let board = null;
const browser = await launch();
try {
  board = await startBoard();
  // Another player's game of today's deal, under a name of markup.
  const date = utcDate();
  const other = execFileSync(seeded, [String(dailySeed(date)), "--date", date.replace(/-/g, ""), "--link"],
    { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  const sent = await fetch(`${board.origin}/api/games`, { method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: MARKUP, replay: other }) });
  expect(sent.status === 201, `another player's game posted under '${MARKUP}' is ranked (${sent.status})`);

  // Without board.json: nothing of the world.
  const plain = await open(browser, server.origin);
  await plain.waitForFunction(() => Module._murvo_state() === 0);
  await new Promise((done) => setTimeout(done, 500));
  expect(await plain.evaluate(() => document.getElementById("world").hidden && document.getElementById("post").hidden),
    "without board.json the page shows nothing of a world's table");
  await plain.close();

  const pointed = await serve(site, { "/board.json": JSON.stringify({ url: board.origin + "/" }) });
  try {
    const page = await open(browser, pointed.origin);
    const points = await playToOver(page, "#today", 0);
    await page.waitForFunction(() => !document.getElementById("post").hidden, { timeout: 10000 })
      .then(() => expect(true, "at the game over of today's deal the page offers Post my score"),
            () => expect(false, "at the game over of today's deal the page offers Post my score"));

    await page.type("#post-name", "sasha");
    await page.click("#post button");
    const posted = await until(async () => (await said(page)).split("\n").find((l) => l.startsWith("Posted:")), 10000);
    expect(posted, `Post my score posts it: '${posted}'`);
    const ranked = await today(board);
    const sasha = (ranked.games || []).find((g) => g.name === "sasha");
    expect(sasha && sasha.points === points, `the board ranks sasha's game with the page's ${points} points`);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")));
    expect(kept.name === "sasha" && typeof kept.tokens.sasha === "string" && kept.tokens.sasha.length > 0,
      "the name and its token are kept in the page's storage");
    expect(await page.evaluate(() => document.getElementById("post-name").value) === "sasha" &&
      (await state(page)) === ST_OVER, "typing the name reaches the field, not the game (its s deals no game)");

    // The world's table beside the best scores, the markup as text.
    const table = await until(() => page.evaluate((markup) => {
      const list = document.getElementById("world-best");
      const text = list.innerText;
      return text.includes(markup) && text.includes("sasha") && { text, elements: list.querySelectorAll("b").length };
    }, MARKUP), 10000);
    expect(table && table.elements === 0, `the world's table lists both, the name '${MARKUP}' as text (${table && table.text.replace(/\n/g, "; ")})`);
    expect(await page.evaluate(() => !document.getElementById("world").hidden && !document.getElementById("kept").hidden),
      "it shows beside the page's own best scores");
    await page.evaluate(() => (document.getElementById("post").hidden = false));
    const found = await axeViolations(page);
    expect(found.length === 0, `axe-core finds no violation with the world's table, the name field, Share and Today's deal (${found.join("; ") || "none"})`);
    await page.evaluate(() => (document.getElementById("post").hidden = true));

    // Offline: the next game waits in the page's storage, and goes once the page is online.
    await page.setOfflineMode(true);
    const again = await playToOver(page, "s", 3);
    await page.waitForFunction(() => !document.getElementById("post").hidden, { timeout: 10000 });
    expect(await page.evaluate(() => document.getElementById("post-name").value) === "sasha", "the kept name is offered again");
    // Typed in another case, it is the same name, and goes with the same token.
    await page.evaluate(() => (document.getElementById("post-name").value = ""));
    await page.type("#post-name", "SASHA");
    await page.click("#post button");
    const waiting = await until(async () => (await said(page)).includes("Not sent yet"), 10000);
    const queued = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")).queue.length);
    expect(waiting && queued === 1, "posted offline, the game waits in the page's storage and the page says so");
    await page.setOfflineMode(false);
    const arrived = await until(async () =>
      ((await today(board)).games || []).filter((g) => g.name.toLowerCase() === "sasha").length === 2, 20000);
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")).queue.length);
    expect(arrived && left === 0, `online again, it goes with the kept token: sasha has two games ranked, the second as SASHA (${again} points)`);
    await page.close();

    // A game of today's deal that ends after midnight by the page's clock is yesterday's, and
    // still offered; one whose deal is of the day before yesterday is not.
    for (const [days, offered] of [[1, true], [2, false]]) {
      const late = await open(browser, pointed.origin, 4, () => {
        const real = Date.now;
        window.murvoDaysOn = 0;
        Date.now = () => real() + window.murvoDaysOn * 86400000;
      });
      await late.click("#today");
      await until(async () => (await state(late)) === ST_RUNNING, 5000);
      await swapUnlike(late, 5 + days);
      await late.evaluate((days) => (window.murvoDaysOn = days), days);
      if (!(await until(async () => (await state(late)) === ST_OVER, 120000, 250))) throw new Error("no game over");
      const shown = await until(() => late.evaluate(() => !document.getElementById("post").hidden), offered ? 10000 : 2000);
      expect(!!shown === offered, offered ? "a game of today's deal ended after midnight is offered to post, as yesterday's"
        : "a game of the deal of the day before yesterday is not offered");
      if (offered) {
        await late.type("#post-name", "yuri");
        await late.click("#post button");
        const posted = await until(async () => (await said(late)).split("\n").find((l) => l.startsWith("Posted:")), 10000);
        expect(posted, `the board takes it: '${posted}'`);
      }
      await late.close();
    }
  } finally {
    pointed.close();
  }

  // A board that asks the page to wait, gives a new token for a name the page holds one for,
  // and ranks the games 11th to 22nd: five games left waiting from an earlier visit.
  const ranked = (rank, extra = {}) => ({ status: 201, body: { id: rank, date, points: 5, rank, of: 30, ...extra } });
  const scripted = await scriptedBoard([{ status: 429, headers: { "Retry-After": "2" }, body: { error: "Too many games." } },
    ranked(11), ranked(12, { token: "new-token" }), ranked(13), ranked(21), ranked(22)]);
  const aside = await serve(site, { "/board.json": JSON.stringify({ url: scripted.origin + "/" }) });
  try {
    const waiting = { board: scripted.origin + "/", name: "ann", tokens: { ann: "old-token" },
                      queue: [1, 2, 3, 4, 5].map((n) => ({ name: n === 4 ? "Ann" : "ann", replay: "game-" + n })) };
    const page = await open(browser, aside.origin, 4, (kept) => {
      if (sessionStorage.getItem("murvo-test-kept")) return;
      localStorage.setItem("murvo-world", kept);
      sessionStorage.setItem("murvo-test-kept", "1");
    }, JSON.stringify(waiting));
    const all = await until(async () => (await said(page)).includes("22nd"), 20000);
    const lines = (await said(page)).split("\n");
    expect(lines.some((l) => l === "Not sent yet: the world's table is busy; the score goes in 2 s."),
      `a 429 is told with its Retry-After: '${lines.find((l) => l.startsWith("Not sent")) || "nothing"}'`);
    const posts = scripted.posts;
    expect(all && posts.length === 6 && posts[1].at - posts[0].at >= 1900 && posts[1].body.replay === "game-1",
      `the game asked to wait is sent again after the 2 s it was told (${posts.length > 1 ? posts[1].at - posts[0].at : "-"} ms)`);
    for (const [rank, word] of [[11, "11th"], [12, "12th"], [13, "13th"], [21, "21st"], [22, "22nd"]])
      expect(lines.some((l) => l.startsWith(`Posted: ${word} of 30 on the world's table of ${date}`)), `rank ${rank} is told as ${word}`);
    const tokens = posts.map((p) => p.authorization.replace("Bearer ", ""));
    expect(tokens.join(" ") === "old-token old-token old-token new-token new-token new-token",
      `the new token for a known name takes the old one's place, for Ann too (${tokens.join(" ")})`);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")));
    expect(kept.tokens.ann === "new-token" && Object.keys(kept.tokens).length === 1 && kept.queue.length === 0,
      `the page keeps the new token alone, and nothing waits (${JSON.stringify(kept.tokens)})`);
    await page.close();
  } finally {
    aside.close();
    scripted.close();
  }
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
  if (board) board.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
