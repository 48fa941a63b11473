// Takes the README's pictures of the page: a game in play at twice its size, as a browser
// window of 640 x 1100 shows it; given PHONE.png, a game in play on a phone's screen held
// upright (390 x 844 at 3x, touch only), the buttons and all; and given SHARE.png, a game of
// today's deal at its end, with its share line, played with no key at ten times its pace.
//   node screenshot.mjs SITE OUT.png [PHONE.png [SHARE.png]]
import fs from "node:fs";
import { launch, serve } from "./browser.mjs";

const [site, out, phone, share] = process.argv.slice(2);
if (!site || !out) {
  console.error("usage: node screenshot.mjs SITE OUT.png");
  process.exit(2);
}
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const server = await serve(site);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 640, height: 1100 });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => typeof SDL !== "undefined" && SDL.music.audio, { timeout: 20000 });
  await sleep(500);
  await page.keyboard.press("s");
  await sleep(3000);
  const box = await page.evaluate(() => {
    const b = Module.canvas.getBoundingClientRect();
    return { x: b.left, y: b.top, scale: b.width / 195 };
  });
  await page.mouse.move(box.x + 100 * box.scale, box.y + 400 * box.scale);
  await sleep(500);
  await page.screenshot({ path: out });
  if (phone) {
    const held = await browser.newPage();
    await held.emulate({ viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
      userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36" });
    await held.goto(server.origin + "/");
    await held.waitForFunction(() => typeof SDL !== "undefined" && SDL.music.audio, { timeout: 20000 });
    await sleep(500);
    const start = await held.$("::-p-aria(New game)");
    const b = await start.boundingBox();
    await held.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    await sleep(3000);
    await held.screenshot({ path: phone });
  }
  if (share) {
    const over = await browser.newPage();
    await over.setViewport({ width: 640, height: 1100 });
    await over.evaluateOnNewDocument(() => (window.murvoTicker = { held: false, every: 4 }));
    await over.evaluateOnNewDocument(fs.readFileSync(new URL("./ticker.js", import.meta.url), "utf8"));
    await over.goto(server.origin + "/");
    await over.waitForFunction(() => window.Module && Module.calledRun, { timeout: 20000 });
    await over.click("#today");
    await over.waitForFunction(() => !document.getElementById("share").hidden, { timeout: 120000 });
    await sleep(500);
    await over.screenshot({ path: share });
  }
} finally {
  await browser.close();
  server.close();
}
