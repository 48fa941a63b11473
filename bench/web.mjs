// Measures the web version in headless Chromium: the site's size, plain and gzipped; its load,
// a first visit and a repeat visit (from the worker), unthrottled, on a slow mobile link
// (200 000 B/s, 150 ms round trips) and on 400 kbit/s with 400 ms round trips: the time to the
// first picture, to the game's own first frame and to the first sound it can play, and the
// bytes that came before that frame, against the link's limit (two round trips and the bytes
// the first frame needs); and during SECONDS of play (keys pressed now and then, as a player
// does), the frames drawn per second, the time a frame takes, and the page's main thread's
// share of one core.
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
for (const name of files(site).filter((n) => !/\.(gz|br)$/.test(n)).sort()) {
  const bytes = fs.readFileSync(path.join(site, name));
  const packed = zlib.gzipSync(bytes, { level: 9 }).length;
  plain += bytes.length;
  gzipped += packed;
  console.log(`${name}: ${bytes.length} bytes, ${packed} gzipped`);
}
console.log(`site: ${plain} bytes, ${gzipped} gzipped`);

const server = await serve(site);
const browser = await launch();

// The files the game's first frame needs, as a host sends them (compressed where the build
// made a smaller copy), and the fewest round trips to fetch them: the page, then the rest.
const modules = fs.existsSync(path.join(site, "js")) ? fs.readdirSync(path.join(site, "js")).filter((n) => n.endsWith(".js")) : [];
const FIRST = ["index.html", "style.css", ...modules.map((n) => "js/" + n),
               "murvo.js", "murvo.wasm", "murvo.data"];
const sent = (name) => {
  const file = path.join(site, name);
  for (const ending of [".br", ".gz", ""]) if (fs.existsSync(file + ending)) return fs.statSync(file + ending).size;
  return 0;
};
const firstBytes = FIRST.reduce((sum, name) => sum + sent(name), 0);

// One visit in `context` on the given link (null: unthrottled), the link being the server's
// own, so that it slows the worker's fetches too: milliseconds from the start of the page to
// its first picture, to the game's own first frame (its first whole background, from which it
// plays) and to the first sound ready to play, and the bytes that came over the network
// before that frame.
async function visit(context, link) {
  server.link = link;
  const page = await context.newPage();
  await page.setViewport({ width: 800, height: 1200 });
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
  await page.goto(server.origin + "/", { waitUntil: "domcontentloaded", timeout: 120000 });
  await page.waitForFunction(() => window.loadTimes.frame !== undefined && window.loadTimes.sound !== undefined,
    { timeout: 120000, polling: 50 });
  const times = await page.evaluate(() => {
    const before = (t) => performance.getEntriesByType("navigation").concat(performance.getEntriesByType("resource"))
      .filter((e) => e.responseEnd <= t).reduce((sum, e) => sum + e.transferSize, 0);
    return { ...window.loadTimes, bytes: before(window.loadTimes.frame) };
  });
  // The worker has the whole site before the next visit, however slowly it came.
  await page.waitForFunction(async () => !navigator.serviceWorker || (await navigator.serviceWorker.ready && (await caches.keys()).length > 0),
    { timeout: 180000, polling: 200 });
  await page.close();
  server.link = null;
  return times;
}

const seconds2 = (ms) => (ms / 1000).toFixed(2) + " s";
try {
  console.log(`the first frame needs ${firstBytes} bytes as sent (${FIRST.length} files)`);
  for (const [name, link] of [["unthrottled", null],
                              ["slow link (150 ms, 200 000 B/s)", { latency: 150, bytesPerSecond: 200000 }],
                              ["400 kbit/s, 400 ms round trips", { latency: 400, bytesPerSecond: 50000 }]]) {
    // A context of its own: no worker or cache of an earlier run answers for the network.
    const context = await browser.createBrowserContext();
    const limit = link ? 2 * link.latency + (firstBytes * 1000) / link.bytesPerSecond : 0;
    for (const which of ["first visit", "repeat visit"]) {
      const t = await visit(context, link);
      console.log(`load, ${name}, ${which}: first picture ${seconds2(t.picture)}, the game's first frame ` +
                  `${seconds2(t.frame)}, first sound ${seconds2(t.sound)}; ${t.bytes} bytes before the first frame` +
                  (link ? `; the link's limit for a first visit ${seconds2(limit)}` : ""));
    }
    await context.close();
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
