// What the page's tests and its benchmark share: the site served on 127.0.0.1 alone, the
// browser, Debian's Chromium, driven through puppeteer-core (which downloads none), the tally
// of a test's checks, murvo-shotcheck's reading of the canvas, the screens the page is tried
// on, and a board of the test's own.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".wasm": "application/wasm", ".png": "image/png",
                ".webmanifest": "application/manifest+json" };

// Serves the files of SITE on a free port of 127.0.0.1 as a host should (./setup.sh web does
// the same): a file's .br or .gz beside it in its place where the browser takes that encoding,
// and the page and the worker marked to be asked for afresh every time. Resolves to the server
// with its origin. Switches on it: `plain` serves as a bare static server does (no encodings,
// no Cache-Control, only Last-Modified, which lets a browser guess how long to cache);
// `stalled` holds every request unanswered, as a link that has stopped does; and `link`,
// { latency, bytesPerSecond }, is a slow link, shared by every answer, the worker's too (the
// browser's own throttling slows the page's requests but not its worker's): each answer
// starts a round trip after its request and comes in pieces at the link's pace. ADDED names
// files served beside the site's, each path ("/board.json") with its text.
export function serve(site, added = {}) {
  site = path.resolve(site);
  const held = new Set();
  const server = http.createServer((request, response) => {
    if (server.stalled) {
      held.add(response);
      return;
    }
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (Object.hasOwn(added, name)) {
      response.writeHead(200, { "Content-Type": types[path.extname(name)] || "application/json" });
      response.end(added[name]);
      return;
    }
    const file = path.join(site, name === "/" ? "index.html" : path.normalize(name));
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const headers = { "Content-Type": types[path.extname(file)] || "application/octet-stream",
                      "Last-Modified": fs.statSync(file).mtime.toUTCString() };
    let sent = file;
    if (!server.plain) {
      const takes = String(request.headers["accept-encoding"] || "");
      for (const [encoding, ending] of [["br", ".br"], ["gzip", ".gz"]]) {
        if (takes.includes(encoding) && fs.existsSync(file + ending)) {
          sent = file + ending;
          headers["Content-Encoding"] = encoding;
          headers["Vary"] = "Accept-Encoding";
          break;
        }
      }
      if (/\/(index\.html|sw\.js)$/.test(file)) headers["Cache-Control"] = "no-cache";
    }
    if (!server.link) {
      response.writeHead(200, headers);
      fs.createReadStream(sent).pipe(response);
      return;
    }
    const body = fs.readFileSync(sent), piece = 4096, { latency, bytesPerSecond } = server.link;
    setTimeout(() => {
      response.writeHead(200, { ...headers, "Content-Length": body.length });
      const next = (at) => {
        if (at >= body.length) return response.end();
        // The link carries one piece at a time, whoever's it is.
        const start = Math.max(Date.now(), linkFree);
        linkFree = start + (Math.min(piece, body.length - at) * 1000) / bytesPerSecond;
        setTimeout(() => {
          response.write(body.subarray(at, at + piece));
          next(at + piece);
        }, linkFree - Date.now());
      };
      next(0);
    }, latency);
  });
  let linkFree = 0;
  const close = server.close.bind(server);
  server.close = () => {
    for (const response of held) response.destroy();
    close();
    server.closeAllConnections();
  };
  return new Promise((ready) =>
    server.listen(0, "127.0.0.1", () => {
      server.origin = `http://127.0.0.1:${server.address().port}`;
      ready(server);
    }),
  );
}

// The browser: CHROMIUM if set, else the first of Debian's Chromium builds on the path.
function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium-headless-shell", "chromium"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error("no Chromium on the path: install chromium-headless-shell, or set CHROMIUM");
}

// Starts the browser headless, with its own autoplay rule and none of its calls home.
export function launch() {
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-quic"];
  // Chromium will not start as root inside its sandbox; nobody else needs this.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: browserPath(), headless: true, args });
}

// The checks of one test, each printed as it is made: ok or FAIL, and what was checked.
export function tally(prefix = "") {
  let failures = 0;
  const ok = (what) => console.log(`ok: ${prefix}${what}`);
  const fail = (what) => {
    console.log(`FAIL: ${prefix}${what}`);
    failures++;
  };
  return { ok, fail, expect: (holds, what) => (holds ? ok(what) : fail(what)), failures: () => failures };
}

// What murvo-shotcheck (CHECK) says of a picture of the canvas, a PNG given in base64, kept in
// TMP: its output, or null where the check does not hold.
export function shotcheck(check, tmp) {
  let shots = 0;
  return (png, what, ...rest) => {
    const file = path.join(tmp, `shot-${shots++}.png`);
    fs.writeFileSync(file, Buffer.from(png, "base64"));
    try {
      return execFileSync(check, [what, file, ...rest], { encoding: "utf8" }).trim();
    } catch {
      return null;
    }
  };
}

// Asks `probe` again and again until it answers something (not null, undefined, false or an
// empty text: a text read off the page is empty until it is there), with LIMIT ms only as a
// guard for a machine that never gets there: resolves to that answer, or null.
export async function until(probe, limit = 20000, every = 100) {
  const end = Date.now() + limit;
  for (;;) {
    const answer = await probe();
    if (answer !== null && answer !== undefined && answer !== false && answer !== "") return answer;
    if (Date.now() > end) return null;
    await new Promise((done) => setTimeout(done, every));
  }
}

// Resolves once the page has asked for board.json and been answered (a site that names no board
// answers 404), and has drawn twice since: what the page shows of a board is then in place.
export async function boardLookedUp(page) {
  await until(() => page.evaluate(() => performance.getEntriesByType("resource").some((e) => e.name.endsWith("/board.json"))), 10000);
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
}

// Clicks SELECTOR on a page that then loads afresh, and resolves once the new page runs.
export async function clickToReload(page, selector) {
  await page.evaluate(() => (window.murvoBefore = true));
  await page.click(selector);
  await page.waitForFunction(() => !window.murvoBefore && window.Module && Module.calledRun && window.SDL && SDL.screen, { timeout: 30000 });
}

// A page of a browser context of its own at WHERE (a fragment of ORIGIN's page, or a whole link),
// with NAME kept as the player's name on the world's table (none for a spectator); resolves once
// its game runs.
export async function visitor(browser, origin, name, where) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  await page.setViewport({ width: 1280, height: 800 });
  if (name)
    await page.evaluateOnNewDocument((name) => {
      if (!localStorage.getItem("murvo-world")) localStorage.setItem("murvo-world", JSON.stringify({ name, tokens: {}, queue: [] }));
    }, name);
  await page.goto(where.startsWith("http") ? where : origin + "/" + where);
  await pageRuns(page);
  return page;
}

// Resolves once the page's game runs.
export const pageRuns = (page) => page.waitForFunction(() => window.Module && Module.calledRun && window.SDL && SDL.screen, { timeout: 30000 });

// Where the page's live race stands, as its client knows it; null while the page loads.
export const onlineState = (page) => page.evaluate(() => JSON.parse(UTF8ToString(Module._murvo_online_state()))).catch(() => null);

// Resolves to the page's live race once it is at PHASE or past it; null if it never gets there.
export const reachesPhase = (page, phase, limit = 30000, every = 50) => until(async () => {
  const now = await onlineState(page);
  return now && now.phase >= phase && now;
}, limit, every);

// The blocks on a board's rows as murvo-shotcheck reads them, below its top four rows.
export const blockCount = (rows) => rows.slice(4).join("").replace(/[^1-6]/g, "").length;

// Waits for a dealt board that has come to rest: at least 20 blocks, read the same twice in a
// row. Resolves to its rows, or to the last rows read if it never comes to rest.
export async function dealtBoard(board) {
  let last = null;
  const rest = await until(async () => {
    const rows = await board();
    const same = last !== null && rows.join("\n") === last.join("\n") && blockCount(rows) >= 20;
    last = rows;
    return same && rows;
  }, 20000, 200);
  return rest || last;
}

// Today's UTC date, "YYYY-MM-DD", whose deal is today's deal.
export const utcDate = () => new Date().toISOString().slice(0, 10);

// The seed of a date's daily deal: the 32-bit FNV-1a hash of its "YYYY-MM-DD".
export function dailySeed(date) {
  let hash = 2166136261;
  for (const c of date) hash = Math.imul(hash ^ c.charCodeAt(0), 16777619) >>> 0;
  return hash;
}

// What the replay dump printed last: the board of its last dump, a row a line as the page's
// murvo_board gives it, and the points it ended on (for a replay or a link).
export function dumpEnd(text) {
  const lines = text.trim().split("\n");
  let at = lines.length - 1;
  while (at >= 0 && !/^\d+ dump /.test(lines[at])) at--;
  const board = lines.slice(at + 1, at + 17).map((row) => row.trim() + "\n").join("");
  const end = lines[lines.length - 1].match(/^end score=(\d+)/);
  return { board, points: end ? Number(end[1]) : null };
}

// The end of the game in a link, as the replay dump DUMP plays it natively.
export function linkDump(dump, link) {
  return dumpEnd(execFileSync(dump, [link], { encoding: "utf8" }));
}

// axe-core's violations on PAGE as it is now ("rule: nodes" each), axe-core injected first.
export async function axeViolations(page) {
  await page.evaluate(fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8"));
  return page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
}

// The screens the page is tried on: name, CSS pixels wide and high, device pixels a CSS pixel,
// and whether it is a touch screen (all but the desktop window are phones).
export const SCREENS = [
  ["iPhone SE sideways", 667, 375, 2, true], ["small phone sideways", 568, 320, 2, true],
  ["desktop window", 1024, 480, 1, false], ["small phone", 360, 640, 3, true],
  ["phone", 390, 844, 3, true], ["phone sideways", 844, 390, 3, true], ["iPhone SE", 375, 667, 2, true],
  ["large phone", 414, 896, 2, true], ["Pixel", 412, 915, 2.625, true], ["tall phone", 360, 800, 3, true],
];

// A phone's browser, as the page sees it.
export const PHONE_AGENT = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36";

// murvo-board (PROGRAM) on a free port of 127.0.0.1 with its SQLite database in DIR and the
// options MORE; resolves to its process, with its origin, once it serves. It dies with the test,
// also when ctest kills the test at its timeout.
export function startBoard(program, dir, more = []) {
  const board = spawn("setpriv", ["--pdeathsig", "KILL", program, "--port", "0", ...more, "--database",
    "sqlite:" + path.join(dir, "board.sqlite")], { stdio: ["ignore", "pipe", "inherit"] });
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

// Tells the game in play apart from every other game of its deal that a test plays with no
// other swap: the board keeps one game per board played, so games of one deal that only move
// the cursor are one game to it. From the cursor's first place (column 3, row 8), moves to the
// k-th pair of unlike cells side by side (rows from 8 down, then up) and swaps them.
export async function swapUnlike(page, k) {
  const rows = [8, 9, 10, 11, 12, 13, 14, 15, 7, 6, 5, 4];
  const board = async () => (await page.evaluate(() => UTF8ToString(Module._murvo_board()))).split("\n");
  const unlike = (cells, col, row) => {
    const line = cells[row] || "";
    const a = line[2 * col], b = line[2 * col + 2];
    return a !== undefined && b !== undefined && a !== b && line[2 * col + 1] === "0" && line[2 * col + 3] === "0";
  };
  let cursor = [3, 8];
  const cells = await board();
  const pairs = [];
  for (const row of rows) for (let col = 0; col < 5; col++) if (unlike(cells, col, row)) pairs.push([col, row]);
  for (let i = k % Math.max(pairs.length, 1); i < pairs.length; i++) {
    const [col, row] = pairs[i];
    for (; cursor[0] > col; cursor[0]--) await page.keyboard.press("ArrowLeft");
    for (; cursor[0] < col; cursor[0]++) await page.keyboard.press("ArrowRight");
    for (; cursor[1] > row; cursor[1]--) await page.keyboard.press("ArrowUp");
    for (; cursor[1] < row; cursor[1]++) await page.keyboard.press("ArrowDown");
    if (!unlike(await board(), col, row)) continue;
    await page.keyboard.press("Space");
    return;
  }
  throw new Error("no pair of unlike cells to swap on " + cells.join("/"));
}
