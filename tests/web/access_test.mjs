// The page for every player, in headless Chromium: axe-core (pinned beside the browser driver)
// finds no violation on the help screen, in play, paused and at game over, on a desktop window
// and on a phone's screen, nor with the scores shown over the board; every control is reached
// by Tab, with a visible focus ring, and pressed by Enter or Space; the text is large enough
// to read; the page has a heading and a description.
//   node access_test.mjs SITE [--report]    --report prints every violation's nodes
import fs from "node:fs";
import { createRequire } from "node:module";
import { launch, serve, tally, until } from "./browser.mjs";

const [site, report] = process.argv.slice(2);
if (!site) {
  console.error("usage: node access_test.mjs SITE [--report]");
  process.exit(2);
}
const axe = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const { ok, fail, expect, failures } = tally();
const PHONE = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36";
const state = (page) => page.evaluate(() => (window.Module && Module._murvo_state ? Module._murvo_state() : -1));

// axe-core's violations on the page as it is now, by rule, with the nodes each names.
async function violations(page, where) {
  await page.evaluate(axe);
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) })));
  expect(found.length === 0, `axe-core finds no violation ${where} (${found.map((v) => `${v.id}: ${v.nodes.length}`).join(", ") || "none"})`);
  if (report) for (const v of found) console.log(`  ${v.id} (${v.impact}): ${v.nodes.join(", ")}`);
}

// The game's states one after another: the help screen, in play, paused, and game over. Game
// over is the page as the game leaves it then (the list back, its line said), since a game left
// to itself takes two minutes to end.
async function states(page, where, start) {
  await violations(page, `on the help screen, ${where}`);
  await start();
  await until(async () => (await state(page)) === 2, 10000);
  await violations(page, `in play, ${where}`);
  await page.keyboard.press("p");
  await until(async () => (await state(page)) === 3, 10000);
  await violations(page, `paused, ${where}`);
  await page.evaluate(() => {
    Module.murvoInPlay(false);
    Module.print("Game over: 25 points, a new best!");
  });
  await violations(page, `at game over, ${where}`);
}

const server = await serve(site);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => window.SDL && SDL.screen && Module._murvo_state, { timeout: 20000 });

  const head = await page.evaluate(() => ({
    headings: document.querySelectorAll("h1").length,
    description: document.querySelector('meta[name="description"]')?.content || "",
    viewport: document.querySelector('meta[name="viewport"]').content,
  }));
  expect(head.headings === 1 && head.description.length > 40, `one heading and a description ('${head.description}')`);
  expect(!/user-scalable=no|maximum-scale/.test(head.viewport), `the page may be zoomed (${head.viewport})`);

  // Tab from the start of the page: each control in turn, with a ring around it.
  const reached = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const ringed = e.closest("label") || e;
      const style = getComputedStyle(ringed);
      const box = ringed.getBoundingClientRect();
      return { name: (e.closest("label") || e).textContent.trim(), ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
               seen: box.width > 10 && box.height > 10 && box.bottom <= innerHeight && box.right <= innerWidth };
    });
    if (!at || reached.some((r) => r.name === at.name)) break;
    reached.push(at);
  }
  const names = reached.map((r) => r.name);
  for (const name of ["New game", "Pause", "Mute", "Watch a replay"])
    expect(names.includes(name), `Tab reaches '${name}' (${names.join(", ")})`);
  const unringed = reached.filter((r) => !r.ring || !r.seen).map((r) => r.name);
  expect(unringed.length === 0, `each shows, ringed, while it has the focus (not: ${unringed.join(", ") || "none"})`);

  // Enter on New game deals, as s does; Space on Pause pauses.
  await page.evaluate(() => document.querySelector("#controls [data-key='83']").focus());
  await page.keyboard.press("Enter");
  expect(await until(async () => (await state(page)) === 2, 10000), "Enter on 'New game' deals a game");
  await page.evaluate(() => document.querySelector("#controls [data-key='80']").focus());
  await page.keyboard.press("Space");
  expect(await until(async () => (await state(page)) === 3, 10000), "Space on 'Pause' pauses it");
  await page.close();

  // Every state, in a desktop window and on a phone's screen.
  const desk = await browser.newPage();
  await desk.setViewport({ width: 800, height: 1200 });
  await desk.goto(server.origin + "/");
  await desk.waitForFunction(() => window.SDL && SDL.screen && Module._murvo_state, { timeout: 20000 });
  await states(desk, "in a desktop window", () => desk.keyboard.press("s"));
  await desk.close();

  const phone = await browser.newPage();
  await phone.emulate({ viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, userAgent: PHONE });
  await phone.goto(server.origin + "/");
  await phone.waitForFunction(() => window.SDL && SDL.screen && Module._murvo_state, { timeout: 20000 });
  const small = await phone.evaluate(() => [...document.querySelectorAll("button, label, p, li, h2")]
    .filter((e) => e.getClientRects().length && e.textContent.trim() && !e.closest(".unseen"))
    .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 13).map((e) => e.textContent.trim()));
  expect(small.length === 0, `on a phone no text is under 13 px (${small.join(", ") || "none"})`);
  await states(phone, "on a phone", async () => {
    const b = await (await phone.$("::-p-aria(New game)")).boundingBox();
    await phone.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
  });
  const scores = await (await phone.$("::-p-aria(Scores)")).boundingBox();
  await phone.touchscreen.tap(scores.x + scores.width / 2, scores.y + scores.height / 2);
  const over = await phone.evaluate(() => {
    const list = document.getElementById("kept").getBoundingClientRect(), board = Module.canvas.getBoundingClientRect();
    return list.width > 100 && list.left >= board.left - 1 && list.right <= board.right + 1 &&
      !!document.querySelector("#kept h2").getClientRects().length &&
      document.getElementById("show-scores").getAttribute("aria-expanded") === "true";
  });
  expect(over, "on a phone, Scores shows the best scores and the replays over the board");
  await violations(phone, "with the scores over the board, on a phone");
  await phone.keyboard.press("Escape");
  expect(await phone.evaluate(() => !document.body.classList.contains("scores-open")), "and Escape takes them away");
  await phone.close();
  ok("done");
} catch (e) {
  fail(`the test stopped: ${e.stack || e}`);
} finally {
  await browser.close();
  server.close();
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
