// Seeded games in the page, in headless Chromium, against the desktop's own tools: the
// generator's numbers; today's deal, from its button and from "#daily", dealing the board that
// the replay dump deals for the date's seed, s dealing it again and New game leaving it; a game
// of today's deal played to its end, its share line and its Share button; a game sent as a
// link, made headless by the seeded game maker, watched untouched with the page's sound asleep
// (as a phone's before its first tap) to the points and board the dump gives for it, saying only
// the game's lines, watched again, and its deal played; and links that hold no game, or one of
// their spare bits set.
//   node deal_test.mjs SITE DUMP SEEDED CHECK MEDIA
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { dailySeed, dumpEnd, launch, linkDump, serve, shotcheck, tally, until, utcDate } from "./browser.mjs";

const [site, dumper, seeded, check, media] = process.argv.slice(2);
if (!site || !dumper || !seeded || !check || !media) {
  console.error("usage: node deal_test.mjs SITE DUMP SEEDED CHECK MEDIA");
  process.exit(2);
}
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-deal-"));
const { ok, fail, expect, failures } = tally();
const ticker = fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8");
const look = shotcheck(check, tmp);
const ST_TITLE = 0, ST_RUNNING = 2, ST_OVER = 4;
const KEPT = ["/home/web_user/.local/share/murvo", "/home/web_user/.config/murvo"];

// The board the dump deals for SEED, as the page's murvo_board gives it.
const dealtBy = (seed) => dumpEnd(execFileSync(dumper, ["--deal", String(seed)], { encoding: "utf8" })).board;

// A page of the site at FRAGMENT, its ticks every EVERY ms, once the game runs. ASLEEP keeps its
// sound from ever starting, as a phone's before its first tap, whatever the test's own calls do.
async function open(browser, origin, fragment, every = 40, asleep = false) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument((every) => (window.murvoTicker = { held: false, every }), every);
  await page.evaluateOnNewDocument(ticker);
  if (asleep)
    await page.evaluateOnNewDocument(() => {
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        constructor(...args) {
          super(...args);
          super.suspend();
        }
        resume() {
          return Promise.resolve();
        }
      };
    });
  await page.goto(origin + "/" + fragment);
  await page.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun, { timeout: 30000 });
  return page;
}

const said = (page) => page.evaluate(() => document.getElementById("said").innerText);
const state = (page) => page.evaluate(() => Module._murvo_state());
const board = (page) => page.evaluate(() => UTF8ToString(Module._murvo_board()));
const shown = (page, id) => page.evaluate((id) => !document.getElementById(id).hidden, id);
const waitSaid = (page, text, limit = 60000) =>
  page.waitForFunction((text) => document.getElementById("said").innerText.includes(text), { timeout: limit }, text)
    .then(() => true, () => false);

// The kept files, name and text, as the page holds them.
const kept = (page) => page.evaluate((folders) => folders.flatMap((folder) =>
  FS.readdir(folder).filter((n) => n !== "." && n !== "..").map((n) => n + " " + FS.readFile(folder + "/" + n, { encoding: "utf8" }))),
  KEPT);

// Holds the ticks, deals by pressing HOW (a button's selector, a key, or a function of the
// page), and reads the dealt board before any tick has touched it.
async function dealHeld(page, how) {
  await page.evaluate(() => (murvoTicker.held = true));
  const before = await page.evaluate(() => Module._murvo_score() + ":" + UTF8ToString(Module._murvo_board()));
  if (typeof how === "function") await how(page);
  else if (how.startsWith("#")) await page.click(how);
  else await page.keyboard.press(how);
  await until(async () => (await state(page)) === ST_RUNNING &&
    (await page.evaluate(() => Module._murvo_score() + ":" + UTF8ToString(Module._murvo_board()))) !== before, 5000, 20);
  const dealt = await board(page);
  await page.evaluate(() => (murvoTicker.held = false));
  return dealt;
}

async function generator(browser, origin) {
  const page = await open(browser, origin, "");
  const want = { 0: [1896895516, 926699317, 56766092, 2084953172, 228377781],
                 1: [1216681718, 1601554128, 2085212535, 954254152, 954051180],
                 4294967295: [970497489, 814752130, 1998939391, 159020891, 1535646808] };
  for (const [seed, numbers] of Object.entries(want)) {
    const got = await page.evaluate((seed) => [0, 1, 2, 3, 4].map((i) => Module._murvo_generator(seed, i)), Number(seed));
    expect(got.join(" ") === numbers.join(" "), `the generator's first five numbers for seed ${seed}: ${got.join(" ")}`);
  }
  await page.close();
}

// Today's deal: the same board as the desktop's, from the button and from #daily.
async function todaysDeal(browser, origin) {
  const date = utcDate();
  const want = dealtBy(dailySeed(date));
  const page = await open(browser, origin, "");
  const visible = await page.evaluate(() => {
    const b = document.getElementById("today").getBoundingClientRect();
    return b.width > 0 && b.bottom <= innerHeight && b.top >= 0;
  });
  expect(visible, "on a desktop window Today's deal is a button in sight");
  const dealt = await dealHeld(page, "#today");
  expect(dealt === want, `Today's deal deals the board the dump deals for ${date}'s seed ${dailySeed(date)}`);
  expect(await waitSaid(page, `Playing today's deal, ${date}.`, 5000), `the message line says so: '${await said(page)}'`);
  expect(await dealHeld(page, "s") === want, "in today's deal s deals the same board again");
  // On a desktop the buttons under the board are reached by Tab and pressed by Enter.
  const fresh = await dealHeld(page, async () => {
    await page.focus("#controls [data-key='83']");
    await page.keyboard.press("Enter");
  });
  expect(fresh !== want && !(await said(page)).includes("Playing today's deal"),
    "New game leaves for a fresh deal, and the line no longer names today's");
  // With keys, n is that button: from today's deal's end, where the line says so, to a fresh deal.
  await dealHeld(page, "#today");
  expect(await page.evaluate(() => location.hash) === "#daily", "Today's deal names itself in the address");
  await page.evaluate(() => Object.assign(murvoTicker, { times: 60 }));
  await until(async () => (await state(page)) === ST_OVER, 60000);
  await page.evaluate(() => (murvoTicker.times = 1));
  expect(await waitSaid(page, `Today's deal, ${date}: s plays it again, n deals a fresh one.`, 5000),
    `at its end the line names the key for a fresh deal: '${(await said(page)).split("\n").pop()}'`);
  const keyed = await dealHeld(page, "n");
  expect(keyed !== want && (await page.evaluate(() => location.hash)) === "", "n deals a fresh one, and the address names no deal");
  await page.close();

  const daily = await open(browser, origin, "#daily");
  expect(await waitSaid(daily, `Ready to play today's deal, ${date}`, 5000) && (await state(daily)) === ST_TITLE,
    `#daily opens on the help screen, ready: '${await said(daily)}'`);
  expect(await dealHeld(daily, "s") === want, "#daily and then s deal today's board");
  await daily.close();
}

// A game of today's deal played to its end: the share line, its link, and Share.
async function shareLine(browser, origin) {
  const date = utcDate();
  const page = await open(browser, origin, "", 4);
  await page.click("#today");
  if (!(await until(async () => (await state(page)) === ST_OVER, 120000, 250))) return fail("today's deal never came to game over");
  const line = await until(async () => (await said(page)).split("\n").find((l) => l.startsWith("murvo, ")), 5000);
  const match = line && line.match(/^murvo, today's deal (\S+): (\d+) points\. Watch it: (\S+)$/);
  expect(match && match[1] === date, `at game over the share line: '${line}'`);
  if (!match) return page.close();
  const points = Number(match[2]);
  expect(points === (await page.evaluate(() => Module._murvo_score())), `its points are the game's, ${points}`);
  expect(match[3].startsWith(origin + "/#r="), "its link is the page's own address with #r=");
  const native = linkDump(dumper, match[3]);
  expect(native.points === points && native.board === (await board(page)),
    `the link plays natively to the same ${native.points} points and board`);
  expect(await shown(page, "share"), "a Share button is offered");
  // A game that scored is kept in the table with its deal, and listed so, once saved.
  if (points > 0) {
    const listed = await until(() => page.evaluate((date) => {
      const table = FS.readFile("/home/web_user/.local/share/murvo/scores", { encoding: "utf8" });
      const best = document.getElementById("best").innerText;
      return table.includes(" daily:" + date) && best.includes("today's deal") && best;
    }, date), 5000);
    expect(listed, `the best scores keep it as today's deal: '${listed}'`);
  }

  // No Web Share in this browser: the clipboard.
  await page.browserContext().overridePermissions(origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
  await page.click("#share");
  expect(await waitSaid(page, "The line is copied", 5000), "Share copies the line and says so");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  expect(copied === line, "the clipboard holds the line");
  // Where the browser shares, the line goes to its sharing.
  await page.evaluate(() => (navigator.share = (data) => ((window.sharedData = data), Promise.resolve())));
  await page.click("#share");
  const sent = await until(() => page.evaluate(() => window.sharedData && window.sharedData.text), 5000);
  expect(sent === line, "with the Web Share API, Share hands it the line");
  await page.keyboard.press("s");
  await until(async () => (await state(page)) === ST_RUNNING, 5000);
  expect(!(await shown(page, "share")), "the next game takes the Share button away");
  await page.close();
  return match[3];
}

// A link made headless: watched untouched with the sound asleep, watched again, its deal played.
async function watching(browser, origin) {
  const date = "2027-01-01", seed = dailySeed(date);
  const link = execFileSync(seeded, [String(seed), "--date", date.replace(/-/g, ""), "--link"], { encoding: "utf8" }).trim();
  const native = linkDump(dumper, "r=" + link);
  const page = await open(browser, origin, "#r=" + link, 4, true);
  const before = await kept(page);
  expect(await waitSaid(page, `A game of today's deal, ${date}`, 10000), `the message line: '${(await said(page)).split("\n")[0]}'`);
  const ended = `The replay has ended: ${native.points} points.`;
  expect(await waitSaid(page, ended), `it plays to its end: '${ended}'`);
  // No sound ends while the sound sleeps, so the game's sounds fill every channel on the way.
  const heard = await page.evaluate(() => [SDL.audioContext.state, SDL.channels.filter((c) => c.audio).length, SDL.numChannels]);
  const lines = (await said(page)).split("\n").filter((l) => l.trim());
  expect(heard[0] === "suspended" && heard[1] === heard[2] && lines.length === 2,
    `with its sound asleep and all ${heard[1]} of ${heard[2]} channels taken, the page says only the game's lines (${lines.join(" | ")})`);
  expect(await board(page) === native.board, "its last board is the dump's, cell for cell");
  expect(await shown(page, "watch-again") && await shown(page, "play-deal"), "Watch again and Play this deal are offered");
  await page.click("#watch-again");
  const cleared = !(await said(page)).includes(ended) && (await shown(page, "play-deal")) && !(await shown(page, "watch-again"));
  expect(cleared, "Watch again takes the line of its end away and keeps Play this deal offered");
  const twice = await until(async () => (await said(page)).split(ended).length === 2, 60000);
  expect(twice && (await board(page)) === native.board, "Watch again plays it again to the same end");
  const dealt = await dealHeld(page, "#play-deal");
  expect(dealt === dealtBy(seed), "Play this deal deals the same seed");
  expect(await waitSaid(page, `Playing today's deal, ${date}.`, 5000), "and says which deal it is");
  // The address now names that deal, not the game watched: a reload deals it again.
  // (A daily deal is named as today's on its own day, else by its seed.)
  const today = date === utcDate();
  const address = await page.evaluate(() => location.hash);
  expect(address === (today ? "#daily" : `#seed=${seed}`), `and the address names its deal, '${address}'`);
  await page.reload();
  await page.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun, { timeout: 30000 });
  expect(await waitSaid(page, today ? "Ready to play today's deal" : `Ready to play deal ${seed}`, 10000),
    `reloaded, it is ready to deal it: '${await said(page)}'`);
  expect(await dealHeld(page, "s") === dealtBy(seed), "and s deals it");
  expect(JSON.stringify(await kept(page)) === JSON.stringify(before), "watching kept nothing");
  await page.close();

  const other = await open(browser, origin, "#r=" + execFileSync(seeded, ["42", "--commands", "5", "--link"], { encoding: "utf8" }).trim());
  expect(await waitSaid(other, "A game of deal 42", 10000), "a game of a seed asked for by number says 'A game of deal 42'");
  // Another link opened in the same tab changes only the fragment: the page watches it all the same.
  await Promise.all([
    other.waitForNavigation({ timeout: 30000 }),
    other.evaluate((hash) => (location.hash = hash), "#r=" + link),
  ]);
  await other.waitForFunction(() => window.SDL && SDL.screen && window.Module && Module.calledRun, { timeout: 30000 });
  expect(await waitSaid(other, `A game of today's deal, ${date}`, 10000), "a link opened in a tab that shows the page plays there");
  await other.close();
  return link;
}

// Links that hold no game: the line, the help screen, nothing kept touched.
async function badLinks(browser, origin, link) {
  const bytes = Buffer.from(link, "base64url");
  const version = Buffer.from(bytes);
  version[0] = 3;
  const cases = [
    ["cut short", link.slice(0, -6)],
    ["altered", link.slice(0, 20) + (link[20] === "A" ? "B" : "A") + link.slice(21)],
    ["of another version", version.toString("base64url")],
    ["over 64 KB", "A".repeat(70000)],
    ["not a game", "hello"],
    ["empty", ""],
  ];
  // The bits of the last character that hold no byte: four after a last group of two
  // characters, two after one of three. A link of each kind, every one of its spare bits set.
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (const tail of [2, 3]) {
    let good = "";
    for (let n = 1; n < 40 && good.length % 4 !== tail; n++)
      good = execFileSync(seeded, ["42", "--commands", String(n), "--link"], { encoding: "utf8" }).trim();
    if (good.length % 4 !== tail) fail(`no link of a last group of ${tail} characters`);
    for (let bit = 0; bit < (tail === 2 ? 4 : 2); bit++)
      cases.push([`with spare bit ${bit} of ${tail === 2 ? 4 : 2} set`,
        good.slice(0, -1) + alphabet[alphabet.indexOf(good.at(-1)) ^ (1 << bit)]]);
  }
  let before = null;
  for (const [what, text] of cases) {
    const page = await open(browser, origin, "#r=" + text);
    before = before || (await kept(page));
    const told = await waitSaid(page, "This link does not hold a murvo game.", 10000);
    const picture = () => page.evaluate(() => Module.canvas.toDataURL("image/png").split(",")[1]);
    const help = await until(async () => look(await picture(), "picture", path.join(site, "help.png")) !== null, 10000) &&
      (await state(page)) === ST_TITLE;
    const same = JSON.stringify(await kept(page)) === JSON.stringify(before);
    expect(told && help && same, `a link ${what}: the line, the help screen, the kept files as they were`);
    await page.close();
  }
}

const server = await serve(site);
const browser = await launch();
try {
  await generator(browser, server.origin);
  await todaysDeal(browser, server.origin);
  await shareLine(browser, server.origin);
  const link = await watching(browser, server.origin);
  await badLinks(browser, server.origin, link);
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
