// Takes the README's picture of the page: a game in play at twice its size, as a browser
// window of 640 x 1100 shows it.
//   node screenshot.mjs SITE OUT.png
import { launch, serve } from "./browser.mjs";

const [site, out] = process.argv.slice(2);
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
} finally {
  await browser.close();
  server.close();
}
