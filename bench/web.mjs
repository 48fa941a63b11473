// Measures the web version in headless Chromium: the site's size, plain and gzipped; its load,
// with nothing cached, unthrottled and on a slow mobile link (200 000 B/s, 150 ms latency): the
// time to the first picture, to the game's own first frame and to the first sound it can play,
// and the bytes that came before the first picture; and during SECONDS of play (keys pressed
// now and then, as a player does), the frames drawn per second, the time a frame takes, and the
// page's main thread's share of one core.
//   node bench/web.mjs SITE [SECONDS]        needs `npm ci` in tests/web, as ./setup.sh test does
// A frame is timed from its first picture, the background, to the end of the browser's task
// that drew it; the tick before it, in the same task, takes too little to count.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { launch, serve } from "../tests/web/browser.mjs";

const [site, secondsArg] = process.argv.slice(2);
if (!site) {
  console.error("usage: node bench/web.mjs SITE [SECONDS]");
  process.exit(2);
}
const seconds = Number(secondsArg || 30);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

let plain = 0;
let gzipped = 0;
const files = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
  entry.isDirectory() ? files(path.join(dir, entry.name)).map((n) => path.join(entry.name, n)) : [entry.name]);
for (const name of files(site).sort()) {
  const bytes = fs.readFileSync(path.join(site, name));
  const packed = zlib.gzipSync(bytes, { level: 9 }).length;
  plain += bytes.length;
  gzipped += packed;
  console.log(`${name}: ${bytes.length} bytes, ${packed} gzipped`);
}
console.log(`site: ${plain} bytes, ${gzipped} gzipped`);

const server = await serve(site);
const browser = await launch();

// One load with nothing cached, on the given link: milliseconds from the start of the page to
// its first picture, to the game's own first frame (its first whole background) and to the
// first sound ready to play, and the bytes that came before the first picture.
async function load(link) {
  // A context of its own: no worker or cache of an earlier visit answers for the network.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  if (link) await cdp.send("Network.emulateNetworkConditions", { offline: false, ...link });
  await page.evaluateOnNewDocument(() => {
    window.loadTimes = {};
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      const now = performance.now();
      if (window.loadTimes.picture === undefined) window.loadTimes.picture = now;
      if (args.length === 9 && window.loadTimes.frame === undefined) window.loadTimes.frame = now;
      return draw.apply(this, args);
    };
    const watch = setInterval(() => {
      const audios = window.SDL && SDL.audios;
      if (audios && audios.some((a) => a && a.webAudio && a.webAudio.decodedBuffer)) {
        window.loadTimes.sound = performance.now();
        clearInterval(watch);
      }
    }, 10);
  });
  await page.goto(server.origin + "/", { waitUntil: "domcontentloaded" });
  await page.waitForFunction(() => window.loadTimes.frame !== undefined && window.loadTimes.sound !== undefined,
    { timeout: 60000, polling: 50 });
  const times = await page.evaluate(() => {
    const before = (t) => performance.getEntriesByType("navigation").concat(performance.getEntriesByType("resource"))
      .filter((e) => e.responseEnd <= t).reduce((sum, e) => sum + e.transferSize, 0);
    return { ...window.loadTimes, bytes: before(window.loadTimes.picture) };
  });
  await context.close();
  return times;
}

try {
  for (const [name, link] of [["unthrottled", null],
                              ["slow link", { latency: 150, downloadThroughput: 200000, uploadThroughput: 200000 }]]) {
    const t = await load(link);
    console.log(`load, ${name}: first picture ${(t.picture / 1000).toFixed(2)} s, the game's first frame ` +
                `${(t.frame / 1000).toFixed(2)} s, first sound ${(t.sound / 1000).toFixed(2)} s; ` +
                `${t.bytes} bytes before the first picture`);
  }
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 1200 });
  await page.evaluateOnNewDocument(() => {
    window.frameTimes = [];
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    let start = null;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      // The background, the whole window's picture at (0, 0), is the first picture of a frame.
      const whole = args.length === 9 && args[3] === 195 && args[4] === 515 && args[5] === 0 && args[6] === 0;
      if (whole && start === null) {
        start = performance.now();
        queueMicrotask(() => {
          window.frameTimes.push(performance.now() - start);
          start = null;
        });
      }
      return draw.apply(this, args);
    };
  });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => typeof SDL !== "undefined" && SDL.music.audio, { timeout: 20000 });
  await page.keyboard.press("s");
  await sleep(3000);

  const cdp = await page.createCDPSession();
  await cdp.send("Performance.enable");
  const metric = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  };
  const keys = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Space"];
  const before = await metric();
  await page.evaluate(() => (window.frameTimes = []));
  // A key every half second, and a new game whenever one ends, for the whole run.
  const end = Date.now() + seconds * 1000;
  for (let i = 0; Date.now() < end; i++) {
    await page.keyboard.press(i % 40 === 39 ? "s" : keys[i % keys.length]);
    await sleep(500);
  }
  const after = await metric();
  const times = (await page.evaluate(() => window.frameTimes)).sort((a, b) => a - b);

  const wall = after.Timestamp - before.Timestamp;
  const busy = after.TaskDuration - before.TaskDuration;
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(`play: ${wall.toFixed(1)} s, ${times.length} frames, ${(times.length / wall).toFixed(1)} frames a second`);
  console.log(`frame: mean ${mean.toFixed(3)} ms, median ${at(0.5).toFixed(3)} ms, 99th percentile ${at(0.99).toFixed(3)} ms, ` +
              `longest ${times[times.length - 1].toFixed(3)} ms`);
  console.log(`main thread: ${(100 * busy / wall).toFixed(2)} % of a core ` +
              `(script ${(100 * (after.ScriptDuration - before.ScriptDuration) / wall).toFixed(2)} %)`);
} finally {
  await browser.close();
  server.close();
}
