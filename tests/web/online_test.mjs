// Live races in the page, in headless Chromium, against the real murvo-board on 127.0.0.1, each
// player and spectator a browser of their own (their own storage): Race online opens a race and
// shows its link with a Copy button; a second page opens the link and joins, both count down and
// race one deal; a spectator who opens the link late catches up at once, sees both boards as
// the players have them and is counted on the players' pages; a player who reloads within 20 s
// comes back to their seat and goes on, their board rebuilt from the page's own kept log; the
// connection cut under all three, each opens it again and goes on; all three end with the same
// boards, points and result in words. Beside it a second race, whose
// second player goes away: the first is told, and after 20 s the one who left forfeits. And a
// link to a race the board does not hold, refused in words.
//   node online_test.mjs SITE BOARD
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import {
  boardLookedUp, clickToReload, launch, onlineState as race, pageRuns as running, reachesPhase as reaches, serve, startBoard, tally, until, visitor as visitorOf,
} from "./browser.mjs";

const [site, boardProgram] = process.argv.slice(2);
if (!site || !boardProgram) {
  console.error("usage: node online_test.mjs SITE BOARD");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-online-"));
const { ok, fail, expect, failures } = tally();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// The client's phases (app/online.h).
const WAITING = 1, COUNTING = 2, RACING = 3, ENDED = 4, REFUSED = 5;
// An idle game of a fresh deal lasts some 100 s: the race's end is waited for that long and more.
const RACE_MS = 200000;

let browser, origin, plainOrigin;

// A way to the board on 127.0.0.1 that the test can cut, as a link that drops does: resolves to
// its server, with its origin and cut(), which ends every connection through it.
function cuttable(to) {
  const open = new Set();
  const [host, port] = new URL(to).host.split(":");
  const server = net.createServer((near) => {
    const far = net.connect(Number(port), host);
    for (const [a, b] of [[near, far], [far, near]]) {
      open.add(a);
      a.pipe(b);
      a.on("error", () => b.destroy());
      a.on("close", () => {
        open.delete(a);
        b.destroy();
      });
    }
  });
  server.cut = () => {
    for (const socket of open) socket.destroy();
  };
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => {
    server.origin = `http://127.0.0.1:${server.address().port}`;
    ready(server);
  }));
}
let way;

const visitor = (name, where) => visitorOf(browser, origin, name, where);
// Each seat's board and points as the page shows them: a player's own board is on the left.
const bySeat = (page, read) => page.evaluate((read) => {
  const seat = JSON.parse(UTF8ToString(Module._murvo_online_state())).seat;
  const shown = [0, 1].map((b) => (read === "board" ? UTF8ToString(Module._murvo_race_board(b)) : Module._murvo_race_score(b)));
  return seat === 1 ? shown.reverse() : shown;
}, read);
const boards = (page) => bySeat(page, "board");
const points = (page) => bySeat(page, "points");
const said = (page) => page.evaluate(() => document.getElementById("said").innerText);
const text = (page, id) => page.evaluate((id) => {
  const e = document.getElementById(id);
  return e && e.getClientRects().length ? e.textContent : "";
}, id);
const blocks = (rows) => rows.replace(/[^1-6]/g, "").length;
// The canvas's width on the page, whether the page scrolls, and the line with the link to watch
// the race again (its text and its height against one line's).
const shape = (page) => page.evaluate(() => {
  const doc = document.scrollingElement;
  const line = [...document.querySelectorAll("#said p")].find((p) => p.textContent.startsWith("Watch it again: "));
  return {
    canvas: Module.canvas.getBoundingClientRect().width,
    scrolls: doc.scrollHeight > innerHeight + 0.5 || doc.scrollWidth > innerWidth + 0.5,
    again: line ? line.textContent : "",
    lines: line ? line.offsetHeight / parseFloat(getComputedStyle(line).lineHeight) : 0,
    wider: line ? line.scrollWidth > line.clientWidth : false,
  };
});

// A few moves and swaps on the player's own board (either player's keys drive it), so that its
// stream holds commands.
async function play(page, keys) {
  for (const key of keys) {
    await page.keyboard.press(key);
    await sleep(60);
  }
}

// Opens a race from the page's own button, as a player does, on the site of ORIGIN; resolves to
// the page and its link.
async function open(name, site = origin) {
  const page = await visitor(name, site + "/");
  await page.waitForFunction(() => !document.getElementById("race-online").hidden, { timeout: 10000 });
  // The page loads afresh for the race.
  await clickToReload(page, "#race-online");
  const waiting = await reaches(page, WAITING);
  const link = await until(() => text(page, "online-link"), 10000);
  return { page, link, waiting };
}

// The two pages race one deal: the first waits with its link to send, the second joins from it,
// both count down and race; a spectator comes late; the second player reloads and comes back.
async function raceToResult() {
  const { page: ann, link, waiting } = await open("ann");
  expect(waiting && waiting.seat === 0 && /^[A-Z]{6}$/.test(waiting.code), `Race online opens a race: seat ${waiting && waiting.seat}, code ${waiting && waiting.code}`);
  expect(link === `${origin}/#race=${waiting.code}` && (await ann.evaluate(() => location.hash)) === `#race=${waiting.code}`,
    `its link to send is the page's address with the code, and the address names the race: ${link}`);
  expect((await text(ann, "online-copy")) === "Copy the link" && (await text(ann, "online-status")).startsWith("Waiting for someone to race"),
    `the link is shown with its Copy button while it waits: '${await text(ann, "online-status")}'`);

  // Copy the link puts it on the clipboard and says so.
  await ann.browserContext().overridePermissions(origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
  await ann.click("#online-copy");
  const copied = await until(async () => (await said(ann)).includes("The link is copied") &&
    (await ann.evaluate(() => navigator.clipboard.readText())), 5000);
  expect(copied === link, `Copy the link copies it and says so: '${copied}'`);

  const bob = await visitor("bob", link);
  const counted = await until(async () => {
    const [a, b] = [await race(ann), await race(bob)];
    return a && b && a.phase === COUNTING && b.phase >= COUNTING && (await text(ann, "online-status"));
  }, 20000, 20);
  expect(counted && /^ann against bob: [123]…$/.test(counted), `both count down: '${counted}'`);
  const [a, b] = [await reaches(ann, RACING, 10000), await reaches(bob, RACING, 10000)];
  expect(a && b && a.seed === b.seed && a.seat === 0 && b.seat === 1 && a.names.join() === "ann,bob" && b.names.join() === "ann,bob",
    `then race one deal, ann in seat 0 and bob in seat 1: seeds ${a && a.seed} and ${b && b.seed}`);
  expect(await text(ann, "online-send") === "", "the link to send is gone once the race is on");
  const racing = [(await shape(ann)).canvas, (await shape(bob)).canvas];
  // ann's earthquake: the points tell the two games apart.
  await play(ann, ["ArrowDown", "Enter", "ArrowLeft", "Enter", "s", "f", "q"]);
  await play(bob, ["ArrowUp", "Enter", "ArrowRight", "Enter"]);

  // A spectator late: the commands so far, played at once; counted on the players' pages. It
  // comes once each player's page shows the other's board and points as its player has them:
  // both players' commands have been through the board by then.
  await until(async () => {
    const [annBoards, bobBoards, annPoints, bobPoints] = [await boards(ann), await boards(bob), await points(ann), await points(bob)];
    return annBoards.join() === bobBoards.join() && annPoints.join() === bobPoints.join();
  }, 10000, 20);
  const eve = await visitor("", link);
  const watching = await reaches(eve, RACING, 10000);
  expect(watching && watching.seat === -1 && watching.names.join() === "ann,bob", `a late visitor of the link watches: seat ${watching && watching.seat}`);
  racing.push((await shape(eve)).canvas);
  const counts = await until(async () => (await text(ann, "online-watching")) === "1 watching" && (await text(bob, "online-watching")) === "1 watching", 10000);
  expect(counts, `both players' pages say '1 watching': '${await text(ann, "online-watching")}'`);
  // Caught up at once: within moments the spectator's boards are the players' own as they were
  // a moment before (each board a little behind its player).
  const caught = await until(async () => {
    const [seen, annNow, bobNow] = [await boards(eve), await boards(ann), await boards(bob)];
    return blocks(seen[0]) > 0 && seen[0] === annNow[0] && seen[1] === bobNow[1];
  }, 5000, 20);
  expect(caught, "the spectator caught up at once: both boards as their players have them");

  // A reload within 20 s: bob comes back to his seat, his board rebuilt from the page's log.
  await play(bob, ["ArrowDown", "Enter", "ArrowDown", "Enter"]);
  await bob.reload();
  await running(bob);
  const back = await reaches(bob, RACING, 20000);
  expect(back && back.seat === 1 && back.code === waiting.code && back.phase === RACING,
    `a reload comes back to the race within 20 s: seat ${back && back.seat}, phase ${back && back.phase}`);
  const rebuilt = await until(async () => blocks((await boards(bob))[1]) >= 20, 5000, 50);
  expect(rebuilt, "and rebuilds the player's own board");
  await play(bob, ["ArrowLeft", "Enter"]);

  // The connection drops under all three at once, just after moves: each page opens it again
  // and goes on, its moves sent again from the last the board acknowledged.
  await play(ann, ["ArrowUp", "Enter"]);
  await play(bob, ["ArrowUp", "Enter"]);
  way.cut();
  const downs = await Promise.all([ann, bob, eve].map((page) => until(async () => {
    const now = await race(page);
    return now && !now.connected;
  }, 5000, 10)));
  expect(downs.every(Boolean), `all three see their connection drop (${downs.map(Boolean)})`);
  const ups = await Promise.all([ann, bob, eve].map((page) => until(async () => {
    const now = await race(page);
    return now && now.connected && now.phase === RACING && now.away.every((s) => s === 0);
  }, 10000, 50)));
  expect(ups.every(Boolean), `and each comes back and races on, no one away (${ups.map(Boolean)})`);
  await play(ann, ["ArrowDown", "Enter"]);

  // To the end: all three say the same result in words, with the same boards and points.
  const ends = await Promise.all([ann, bob, eve].map((page) => reaches(page, ENDED, RACE_MS, 500)));
  expect(ends.every(Boolean), `the race ends on all three pages (${ends.map((e) => e && e.phase)})`);
  if (!ends.every(Boolean)) return;
  const results = ends.map((e) => e.result);
  expect(ends.every((e) => e.over.every(Boolean) && e.points.join() === ends[0].points.join()),
    `all three heard both games' ends, with the same points: ${ends.map((e) => JSON.stringify({ over: e.over, points: e.points, strayed: e.strayed })).join(" ")}`);
  const [left, right] = ends[0].points;
  const winner = left > right ? "ann" : "bob";
  const want = left === right ? "A draw." : `${winner} won by ${Math.abs(left - right)} point${Math.abs(left - right) === 1 ? "" : "s"}.`;
  expect(results.every((r) => r === want), `the result in words on all three pages: ${results.join(" / ")}`);
  for (const [who, page] of [["ann", ann], ["bob", bob], ["the spectator", eve]]) {
    expect((await said(page)).includes(want), `${who}'s page says it: '${want}'`);
    const shown = await points(page);
    expect(shown.join() === `${left},${right}`, `${who}'s boards end on the board's points ${left} and ${right}: ${shown.join(" and ")}`);
  }
  // The link to watch it again, wider than its column (a long race's is thousands of characters),
  // stands on one line and leaves the boards as they were: the page neither shrinks them nor
  // scrolls.
  for (const [i, [who, page]] of [["ann", ann], ["bob", bob], ["the spectator", eve]].entries()) {
    const end = await until(async () => {
      const now = await shape(page);
      return now.again && now;
    }, 5000);
    expect(end && end.again.startsWith(`Watch it again: ${origin}/#r=`) && end.wider && end.lines < 1.5,
      `${who}'s page holds the whole link to watch the race again, wider than its column, on one line: ${end && end.again.length} characters, ${end && end.lines} lines`);
    expect(end && end.canvas === racing[i] && !end.scrolls,
      `and keeps the boards' size without scrolling: ${end && end.canvas} px wide, ${racing[i]} in the race${end && end.scrolls ? ", scrolls" : ""}`);
  }
  const last = await Promise.all([ann, bob, eve].map(boards));
  const same = [0, 1].map((s) => last.map((b) => b[s]).every((b) => b === last[0][s]));
  expect(same[0] && same[1], `each board ends the same cell for cell on the three pages${same.every(Boolean) ? "" :
    `: ${last.map((b) => b.map((rows) => rows.replace(/\n/g, "/")).join(" | ")).join(" ;; ")}`}`);
  for (const page of [ann, bob, eve]) expect(page.errors.length === 0, `no error in the page (${page.errors})`);
}

// A second race, beside the first: its second player goes away; the first is told at once, and
// after 20 s the one who left forfeits.
async function forfeit() {
  const { page: cat, link } = await open("cat", plainOrigin);
  const dan = await visitor("dan", link);
  const racing = (await reaches(cat, RACING, 20000)) && (await reaches(dan, RACING, 10000));
  expect(racing, "cat and dan race");
  await play(dan, ["ArrowDown", "Enter"]);
  await dan.browserContext().close();
  const told = await until(async () => /dan dropped out: \d+ s to come back\./.test(await said(cat)), 10000);
  expect(told, `cat's page says dan dropped out: '${(await said(cat)).split("\n").slice(-2).join(" / ")}'`);
  const gone = await until(async () => (await said(cat)).includes("dan left the race."), 30000, 200);
  expect(gone, "after 20 s it says dan left the race");
  const end = await reaches(cat, ENDED, RACE_MS, 500);
  expect(end && /dan left the race: cat won\./.test(end.result), `cat goes on to the end and wins: '${end && end.result}'`);
  expect(cat.errors.length === 0, `no error in the page (${cat.errors})`);
}

// The first race reaches the board through a way the test can cut; the second straight.
// A link to a race the board does not hold: the board's refusal in words, and the address no
// longer names the race; on a site that names no board, neither Race online nor a live race.
async function refused() {
  const page = await visitor("fay", plainOrigin + "/#race=BCDFGH");
  const end = await reaches(page, REFUSED, 20000);
  const [words, hash] = [await said(page), await page.evaluate(() => location.hash)];
  expect(end && end.refusal && words.includes(end.refusal) && hash === "",
    `a race the board does not hold is refused in words: '${end && end.refusal}', the address '${hash}'`);
  expect(page.errors.length === 0, `no error in the page (${page.errors})`);
  await page.browserContext().close();

  // A site that names no board offers no race online, and a race's link there plays the game
  // for one, saying why.
  const bare = await serve(site);
  try {
    const alone = await visitor("fay", bare.origin + "/");
    await boardLookedUp(alone);
    expect(await alone.evaluate(() => document.getElementById("race-online").hidden && !document.getElementById("race-open").hidden),
      "without a board the page offers Race but not Race online");
    await alone.goto(bare.origin + "/#race=BCDFGH");
    await running(alone);
    const told = await until(async () => (await said(alone)).includes("This site names no board to race on: here is the game for one."), 10000);
    const solo = await alone.evaluate(() => `${Module.canvas.width} ${Module._murvo_race_state()} ${location.hash || "none"}`);
    expect(told && solo === "195 -1 none", `a race's link there plays the game for one and says why (${solo})`);
    await alone.browserContext().close();
  } finally {
    bare.close();
  }
}

const board = await startBoard(boardProgram, tmp);
way = await cuttable(board.origin);
const server = await serve(site, { "/board.json": JSON.stringify({ url: way.origin + "/" }) });
const plain = await serve(site, { "/board.json": JSON.stringify({ url: board.origin + "/" }) });
origin = server.origin;
plainOrigin = plain.origin;
browser = await launch();
try {
  // The two races run side by side: each waits for its games' ends.
  await Promise.all([raceToResult(), forfeit(), refused()]);
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
  plain.close();
  way.cut();
  way.close();
  board.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
}
void ok;
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
