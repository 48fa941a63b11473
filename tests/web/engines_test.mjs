// The page in the other engines, a smaller pass than Chromium's: Firefox ESR through
// puppeteer-core's WebDriver BiDi. The help picture, s dealing a board, an arrow moving the
// cursor, the sound starting with the first key, Escape pausing the game, and a seeded game
// sent as a link (LINK) played to the points and board the replay dump DUMP gives for it.
// Firefox's sound needs a sound server: the caller runs one (engines_test.sh).
//   node engines_test.mjs SITE CHECK MEDIA FIREFOX DUMP LINK
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { blockCount, dealtBoard, linkDump, serve, shotcheck, tally, until } from "./browser.mjs";

const [site, check, media, firefox, dumper, link] = process.argv.slice(2);
if (!site || !check || !media || !firefox || !dumper || !link) {
  console.error("usage: node engines_test.mjs SITE CHECK MEDIA FIREFOX DUMP LINK");
  process.exit(2);
}
const sheet = path.join(media, "img/game.png");
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-engines-"));
const { expect, failures } = tally("Firefox: ");

const look = shotcheck(check, tmp);
const canvasCheck = async (page, ...args) =>
  look(await page.evaluate(() => Module.canvas.toDataURL("image/png").split(",")[1]), ...args);

const server = await serve(site);
const browser = await puppeteer.launch({ browser: "firefox", executablePath: firefox, headless: true });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => window.SDL && SDL.screen && SDL.audioContext, { timeout: 30000 });
  const help = await until(() => canvasCheck(page, "picture", path.join(site, "help.png")), 10000);
  expect(help !== null, `the help picture (${help})`);
  await page.keyboard.press("s");
  const rows = await dealtBoard(async () => ((await canvasCheck(page, "board", sheet)) || "").split("\n"));
  // The audio context resumes on its own thread: wait for it, as a loaded machine may take a while.
  const playing = () => SDL.audioContext.state === "running" && !!(SDL.music.audio && !SDL.music.audio.paused);
  await page.waitForFunction(playing, { timeout: 20000 }).catch(() => {});
  const sound = await page.evaluate(() => [SDL.audioContext.state, !!(SDL.music.audio && !SDL.music.audio.paused)]);
  expect(sound[0] === "running" && sound[1], `after the first key the sound runs and the music plays (${sound})`);
  const blocks = blockCount(rows);
  expect(blocks >= 20, `s deals a board of ${blocks} blocks`);
  const before = await canvasCheck(page, "cursor", sheet);
  await page.keyboard.press("ArrowUp");
  const [c, r] = (before || "0 0").split(" ").map(Number);
  const after = (await until(async () => (await canvasCheck(page, "cursor", sheet)) === `${c} ${r - 1}` && `${c} ${r - 1}`, 5000, 20)) ||
    (await canvasCheck(page, "cursor", sheet));
  expect(after === `${c} ${r - 1}`, `an arrow moves the cursor from ${before} to ${after}`);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => Module._murvo_state() === 3, { timeout: 5000 })
    .then(() => expect(true, "Escape pauses the game in play"), () => expect(false, "Escape pauses the game in play"));

  // The link watched at ten times its pace, to the end the dump plays it to.
  const native = linkDump(dumper, "r=" + link);
  const watching = await browser.newPage();
  await watching.evaluateOnNewDocument(() => (window.murvoTicker = { held: false, every: 4 }));
  await watching.evaluateOnNewDocument(fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8"));
  await watching.goto(server.origin + "/#r=" + link);
  const ended = `The replay has ended: ${native.points} points.`;
  const end = await watching.waitForFunction((text) => document.getElementById("said").textContent.includes(text),
    { timeout: 120000 }, ended).then(() => true, () => false);
  const last = await watching.evaluate(() => UTF8ToString(Module._murvo_board()));
  expect(end && last === native.board, `a seeded game's link plays to the dump's end: ${native.points} points and its board`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
