// The page and the world's table, in headless Chromium, against a murvo-board that the test
// starts on 127.0.0.1 with a database of its own: without board.json the page shows nothing of
// it; with one, today's world table beside the best scores, a name holding markup shown as
// text; a game of today's deal posted under a name, ranked with the page's own points and its
// token kept; under that name the next games posted with no asking, before Share is offered,
// and one played while offline sent once the page is online again; a name typed in another
// case; a game begun before midnight posted, and one of the day before not. Through a proxy of
// the test's own in front of the board: a name refused, then the game posted under the name
// typed next, past a board too busy that says when to come back; and a game already on the
// table as another player's, which is not called posted. Against a board whose answers the
// test writes: a 429 waited out for its Retry-After, a board out of reach tried again a while
// after, a new token for a known name kept, the ranks' words, and its table numbered with its
// ranks, shared by equal points, down to a tenth that fits.
// SEEDED, the seeded game maker, makes the other player's game.
//   node world_test.mjs SITE BOARD SEEDED
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { axeViolations, boardLookedUp, dailySeed, launch, serve, startBoard, swapUnlike, tally, until, utcDate } from "./browser.mjs";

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

// A board whose answers the test writes: each post to /api/games takes the next of ANSWERS
// ({status, body, headers}, or {drop: MS}: every post of the next MS ms has its connection closed
// with no answer, as a board out of reach does, the browser's own second try included) and is
// noted with its time and token, and whether it was dropped; a table read gets GAMES. Resolves
// to it with its origin once it listens on 127.0.0.1.
function scriptedBoard(answers, games = []) {
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Content-Type, Authorization",
                 "Access-Control-Expose-Headers": "Retry-After", "Content-Type": "application/json" };
  const server = http.createServer((request, response) => {
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors);
      return response.end();
    }
    if (request.method !== "POST") {
      response.writeHead(200, cors);
      return response.end(JSON.stringify({ date: utcDate(), games }));
    }
    let body = "";
    request.on("data", (piece) => (body += piece));
    request.on("end", () => {
      const post = { at: Date.now(), authorization: request.headers.authorization || "", body: JSON.parse(body) };
      server.posts.push(post);
      if (post.at < server.droppingUntil) post.dropped = true;
      const answer = post.dropped ? null : answers.shift() || { status: 503, body: { error: "no answer is left" } };
      if (answer && answer.drop) {
        server.droppingUntil = post.at + answer.drop;
        post.dropped = true;
      }
      if (post.dropped) return request.socket.destroy();
      response.writeHead(answer.status, { ...cors, ...(answer.headers || {}) });
      response.end(JSON.stringify(answer.body));
    });
  });
  server.posts = [];
  server.droppingUntil = 0;
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => {
    server.origin = `http://127.0.0.1:${server.address().port}`;
    ready(server);
  }));
}

const today = (board) => fetch(`${board.origin}/api/boards/${utcDate()}?limit=100`).then((r) => r.json());
const named = async (board, name) => ((await today(board)).games || []).filter((g) => g.name === name);

// A proxy on 127.0.0.1 in front of BOARD, passing every request through, with two switches:
// `busy`, seconds, answers the next game sent with 429 and a Retry-After of that many seconds,
// as a busy board does; and a game that the board answers with 200 as already on its table
// under another player's name is answered with 409 and whose it is, as a board does that tells
// the player so (a board that answers so itself passes through as it is). `posts` lists each
// game sent, with its name, when it came and what it was answered.
function proxy(board) {
  const server = http.createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const posting = request.method === "POST" && request.url === "/api/games";
    let name = "";
    try {
      name = posting ? String(JSON.parse(body.toString()).name) : "";
    } catch {
      // not a game: the board says so
    }
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Expose-Headers": "Retry-After", "Content-Type": "application/json" };
    const answer = (status, headers, text) => {
      if (posting) server.posts.push({ name, at: Date.now(), status });
      response.writeHead(status, headers);
      response.end(text);
    };
    if (posting && server.busy) {
      const wait = server.busy;
      server.busy = 0;
      return answer(429, { ...cors, "Retry-After": String(wait) }, JSON.stringify({ error: "Too many games from one place." }));
    }
    const headers = { ...request.headers };
    for (const hop of ["host", "connection", "keep-alive", "transfer-encoding", "content-length", "expect", "upgrade"]) delete headers[hop];
    let passed, text;
    try {
      passed = await fetch(board.origin + request.url, { method: request.method, headers, body: body.length ? body : undefined });
      text = await passed.text();
    } catch (e) {
      console.log(`proxy: ${request.method} ${request.url} did not reach the board: ${e.cause || e}`);
      return answer(502, cors, JSON.stringify({ error: "The proxy could not reach the board." }));
    }
    const out = {};
    passed.headers.forEach((value, key) => {
      if (!["content-length", "content-encoding", "transfer-encoding", "connection"].includes(key)) out[key] = value;
    });
    if (posting && passed.status === 200) {
      const game = JSON.parse(text);
      const first = await fetch(`${board.origin}/api/games/${game.id}`).then((r) => r.json());
      if (first.name && first.name.toLowerCase() !== name.toLowerCase())
        return answer(409, cors, JSON.stringify({ error: `This game is already on the world's table as ${first.name}'s.`,
          name: first.name, id: game.id, date: game.date, points: game.points, rank: game.rank, of: game.of }));
    }
    answer(passed.status, out, text);
  });
  server.posts = [];
  server.busy = 0;
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => {
    server.origin = `http://127.0.0.1:${server.address().port}`;
    ready(server);
  }));
}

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
const keptName = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world") || "{}").name);
const shown = (page, id) => page.waitForFunction((id) => !document.getElementById(id).hidden, { timeout: 10000 }, id).then(() => true, () => false);

// From now on, what the message line says at the moment Share is next offered.
const watchShare = (page) => page.evaluate(() => {
  window.saidAtShare = null;
  const share = document.getElementById("share");
  new MutationObserver((changes, observer) => {
    if (share.hidden) return;
    window.saidAtShare = document.getElementById("said").innerText;
    observer.disconnect();
  }).observe(share, { attributes: true, attributeFilter: ["hidden"] });
});

// Plays the deal that HOW starts (a button or a key) to its game over; resolves to its points.
// With SWAP, a game of its own: at its start, with the clock held, the cursor is put on
// the SWAP-th pair of cells side by side that differ (from the bottom row up) and swaps them,
// so that its board is another from the start; each game of its own takes an index no other
// takes, or two games may be one. Without, the game the deal plays untouched.
async function playToOver(page, how, swap = -1) {
  if (how.startsWith("#")) await page.click(how);
  else await page.keyboard.press(how);
  await until(async () => (await state(page)) === ST_RUNNING, 5000, 5);
  if (swap >= 0) {
    await page.evaluate(() => (window.murvoTicker.held = true));
    const colours = () => page.evaluate(() => UTF8ToString(Module._murvo_board()).trim().split("\n")
      .map((row) => row.trim().replace(/(.)./g, "$1")));
    const before = await colours();
    const pairs = [];
    for (let r = 15; r >= 0; r--) for (let c = 0; c < 5; c++) if (before[r][c] !== before[r][c + 1]) pairs.push([c, r]);
    const [c, r] = pairs[swap];
    const box = await page.evaluate(() => {
      const b = Module.canvas.getBoundingClientRect();
      return { left: b.left, top: b.top, scale: b.width / 195 };
    });
    await page.mouse.move(box.left + (32 * c + 32.5) * box.scale, box.top + (32 * r + 16.5) * box.scale);
    await page.keyboard.press("Space");
    const swapped = await until(async () => {
      const now = await colours();
      return now[r][c] === before[r][c + 1] && now[r][c + 1] === before[r][c];
    }, 5000, 20);
    await page.mouse.move(1, 1);
    await page.evaluate(() => (window.murvoTicker.held = false));
    if (!swapped) throw new Error(`cells ${c} and ${c + 1} of row ${r} were not swapped`);
  }
  if (!(await until(async () => (await state(page)) === ST_OVER, 120000, 250))) throw new Error("no game over");
  return page.evaluate(() => Module._murvo_score());
}

// Players on pages of their own, in storages of their own, through the proxy: one who types
// sasha's name, which is another player's, then another name; and one whose untouched game of
// today's deal is the very game sasha posted first (FIRST, its link).
async function playersOfTheirOwn(first) {
  const middle = await proxy(board);
  const through = await serve(site, { "/board.json": JSON.stringify({ url: middle.origin + "/" }) });
  const contexts = [];
  const sashas = (await named(board, "sasha")).length;
  try {
    const context = await browser.createBrowserContext();
    contexts.push(context);
    const page = await open(context, through.origin);
    await playToOver(page, "#today", 3);
    await shown(page, "post");
    await page.type("#post-name", "sasha");
    await page.click("#post button");
    const refused = await until(async () => (await said(page)).split("\n").find((l) => l.startsWith("The world's table refused")), 10000);
    const back = await shown(page, "post");
    expect(refused && back && (await keptName(page)) === "",
      `another player's name is refused, the form comes back and the name is not kept for the next game ('${refused || (await said(page)).split("\n").slice(-3).join(" | ")}')`);

    middle.busy = 2;
    await page.click("#post-name", { clickCount: 3 });
    await page.type("#post-name", "robin");
    await page.click("#post button");
    const busy = await until(async () => (await said(page)).split("\n").find((l) => l.startsWith("Not sent yet: the world's table is busy")), 10000);
    expect(busy === "Not sent yet: the world's table is busy; the score goes in 2 s.", `a busy board's Retry-After is said ('${busy}')`);
    const posted = await until(async () => (await said(page)).split("\n").find((l) => l.startsWith("Posted:")), 20000);
    const robin = middle.posts.filter((p) => p.name === "robin");
    expect(posted && robin.length === 2 && robin[0].status === 429 && robin[1].status === 201 && robin[1].at - robin[0].at >= 1900,
      `Post my score again posts the game under the name now typed, once more after the Retry-After (${robin.map((p) => p.status).join(", ")}; ` +
      `${robin.length === 2 ? robin[1].at - robin[0].at : "-"} ms apart; '${posted}')`);
    expect((await named(board, "robin")).length === 1 && (await named(board, "sasha")).length === sashas && (await keptName(page)) === "robin",
      "the board ranks it as robin's, sasha's games are as they were, and robin is the name kept");
    await page.close();

    const other = await browser.createBrowserContext();
    contexts.push(other);
    const untouched = await open(other, through.origin);
    await playToOver(untouched, "#today");
    await shown(untouched, "post");
    const link = ((await said(untouched)).match(/^murvo, today's deal .*Watch it: \S*(#r=\S+)$/m) || [])[1];
    if (!first || link !== first) fail(`an untouched game of today's deal is not sasha's first game (${link} against ${first})`);
    await untouched.type("#post-name", "kim");
    await untouched.click("#post button");
    const whose = "This game is already on the world's table as sasha's.";
    const told = await until(async () => (await said(untouched)).split("\n").includes(whose), 10000);
    const lines = (await said(untouched)).split("\n");
    expect(told && !lines.some((l) => l.startsWith("Posted")) && (await named(board, "kim")).length === 0 &&
      await untouched.evaluate(() => document.getElementById("post").hidden),
      `a game already on the table as another player's is not called posted: '${lines.slice(-1)[0]}'`);
  } finally {
    for (const context of contexts) await context.close();
    through.close();
    middle.close();
  }
}

const server = await serve(site);
let board = null;
const browser = await launch();
try {
  // Every game the test sends comes from one address, and more than a minute's default ten when
  // the test runs quickly: the limit is raised above them (a busy board is the proxy's to play).
  board = await startBoard(boardProgram, tmp, ["--per-minute", "100"]);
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
  await boardLookedUp(plain);
  expect(await plain.evaluate(() => document.getElementById("world").hidden && document.getElementById("post").hidden),
    "without board.json the page shows nothing of a world's table");
  await plain.close();

  const pointed = await serve(site, { "/board.json": JSON.stringify({ url: board.origin + "/" }) });
  try {
    const page = await open(browser, pointed.origin);
    const points = await playToOver(page, "#today");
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

    // Under the kept name the next game goes with no asking, and Share only once it is posted.
    await watchShare(page);
    const next = await playToOver(page, "s", 0);
    const atShare = await until(() => page.evaluate(() => window.saidAtShare), 10000);
    const lastSaid = atShare ? atShare.trim().split("\n").pop() : "";
    expect(atShare && lastSaid.startsWith("Posted:") && (await named(board, "sasha")).length === 2 &&
      await page.evaluate(() => document.getElementById("post").hidden),
      `under the kept name the next game (${next} points) is posted with no asking, before Share is offered ('${lastSaid}')`);

    // Offline: the next game waits in the page's storage, and goes once the page is online.
    await page.setOfflineMode(true);
    await watchShare(page);
    const again = await playToOver(page, "s", 1);
    const waiting = await until(async () => (await said(page)).includes("Not sent yet"), 10000);
    const queued = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")).queue.length);
    expect(waiting && queued === 1, "posted offline, the game waits in the page's storage and the page says so");
    expect(await until(() => page.evaluate(() => window.saidAtShare !== null), 10000), "and Share is offered all the same");
    await page.setOfflineMode(false);
    const arrived = await until(async () => (await named(board, "sasha")).length === 3, 20000);
    const left = await page.evaluate(() => JSON.parse(localStorage.getItem("murvo-world")).queue.length);
    expect(arrived && left === 0, `online again, it goes with the kept token: sasha has three games ranked (${again} points the third)`);
    const firstLink = ((await said(page)).match(/^murvo, today's deal .*Watch it: \S*(#r=\S+)$/m) || [])[1];

    // Where no name is kept but its token is (the name taken away here, as a refused one is),
    // the page asks for a name: typed in another case, it is the same name, with the same token.
    await page.evaluate(() => {
      const k = JSON.parse(localStorage.getItem("murvo-world"));
      localStorage.setItem("murvo-world", JSON.stringify({ ...k, name: "" }));
    });
    await playToOver(page, "s", 2);
    await page.waitForFunction(() => !document.getElementById("post").hidden, { timeout: 10000 });
    expect(await page.evaluate(() => document.getElementById("post-name").value) === "", "with no name kept, none is filled in");
    await page.type("#post-name", "SASHA");
    await page.click("#post button");
    const cased = await until(async () => (await said(page)).split("\n").slice(-1)[0].match(/^(Posted|The world's table refused).*/), 10000);
    const sashas = await until(async () =>
      ((await today(board)).games || []).filter((g) => g.name.toLowerCase() === "sasha").length === 4, 10000);
    expect(cased && cased[1] === "Posted" && sashas, `typed in another case, it goes with the same token: sasha has four games ranked, the last as SASHA ('${cased && cased[0]}')`);
    await page.close();

    // A game of today's deal that ends after midnight by the page's clock is yesterday's, and
    // still posted, under the name kept; one whose deal is of the day before yesterday is not.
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
      await until(() => late.evaluate(() => !document.getElementById("share").hidden), 10000);
      const lines = (await said(late)).split("\n");
      const posted = lines.find((l) => l.startsWith("Posted:"));
      const asked = await late.evaluate(() => !document.getElementById("post").hidden);
      expect(!!posted === offered && !asked, offered ? `a game of today's deal ended after midnight is posted, as yesterday's: '${posted}'`
        : `a game of the deal of the day before yesterday is not posted nor offered (${posted || "nothing said"})`);
      await late.close();
    }

    await playersOfTheirOwn(firstLink);
  } finally {
    pointed.close();
  }

  // A board that asks the page to wait, then cannot be reached once while the page is online,
  // gives a new token for a name the page holds one for, and ranks the games 11th to 22nd:
  // five games left waiting from an earlier visit. Its table has games of equal points, which
  // share a rank, down to a tenth.
  const ranked = (rank, extra = {}) => ({ status: 201, body: { id: rank, date, points: 5, rank, of: 30, ...extra } });
  const ranks = [1, 2, 2, 2, 5, 6, 6, 8, 9, 10];
  const table = ranks.map((rank, i) => ({ rank, name: "p" + i, points: 100 - 5 * rank, id: i + 1, ticks: 900 }));
  const scripted = await scriptedBoard([{ status: 429, headers: { "Retry-After": "2" }, body: { error: "Too many games." } },
    { drop: 1000 }, ranked(11), ranked(12, { token: "new-token" }), ranked(13), ranked(21), ranked(22)], table);
  const aside = await serve(site, { "/board.json": JSON.stringify({ url: scripted.origin + "/" }) });
  try {
    const waiting = { board: scripted.origin + "/", name: "ann", tokens: { ann: "old-token" },
                      queue: [1, 2, 3, 4, 5].map((n) => ({ name: n === 4 ? "Ann" : "ann", replay: "game-" + n })) };
    const page = await open(browser, aside.origin, 4, (kept) => {
      if (sessionStorage.getItem("murvo-test-kept")) return;
      localStorage.setItem("murvo-world", kept);
      sessionStorage.setItem("murvo-test-kept", "1");
    }, JSON.stringify(waiting));
    const shownRanks = await until(() => page.evaluate(() => {
      const list = document.getElementById("world-best");
      if (list.children.length < 10) return null;
      // The widest number ("10. "), in the list's own font, within the room left of the names.
      const measure = document.createElement("canvas").getContext("2d");
      measure.font = getComputedStyle(list.lastElementChild).font;
      return { values: [...list.children].map((li) => li.value), room: parseFloat(getComputedStyle(list).paddingLeft),
               widest: measure.measureText("10. ").width };
    }), 10000);
    expect(shownRanks && shownRanks.values.join(" ") === ranks.join(" "),
      `the world's table numbers each game with the board's rank, shared by equal points (${shownRanks && shownRanks.values.join(" ")})`);
    expect(shownRanks && shownRanks.widest <= shownRanks.room,
      `its widest number, "10.", fits left of the names (${shownRanks && shownRanks.widest.toFixed(1)} of ${shownRanks && shownRanks.room} px)`);
    const all = await until(async () => (await said(page)).includes("22nd"), 30000);
    const lines = (await said(page)).split("\n");
    expect(lines.some((l) => l === "Not sent yet: the world's table is busy; the score goes in 2 s."),
      `a 429 is told with its Retry-After: '${lines.find((l) => l.startsWith("Not sent")) || "nothing"}'`);
    const posts = scripted.posts.filter((p) => !p.dropped), dropped = scripted.posts.filter((p) => p.dropped);
    expect(all && posts.length === 6 && dropped.length > 0 && dropped[0].at - posts[0].at >= 1900 && dropped[0].body.replay === "game-1",
      `the game asked to wait is sent again after the 2 s it was told (${dropped.length ? dropped[0].at - posts[0].at : "-"} ms)`);
    expect(lines.filter((l) => l.startsWith("Not sent yet: the score goes")).length === 1 && dropped.length > 0 && posts.length > 1 &&
      posts[1].body.replay === "game-1" && posts[1].at - dropped[0].at >= 4900,
      `a board out of reach while the page is online is said once, and the game tried again a while after (${dropped.length && posts.length > 1 ? posts[1].at - dropped[0].at : "-"} ms)`);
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
