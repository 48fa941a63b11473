// The page as a phone game, in Debian's full Chromium with a phone's screen (390 x 844 and
// 844 x 390 at 3 device pixels a CSS pixel, touch only): the fit on a table of ten screens, the
// buttons by their names and what each does, the touch screen's help picture, the first tap
// starting the sound, a page out of sight pausing the game in play, installing, playing
// offline and on a stalled link from the worker, and a new build shown from the next visit.
// The page is read through a CDP session with no user gesture, since puppeteer's own calls
// into the page count as the player's and would let the sound start.
//   node phone_test.mjs SITE CHECK MEDIA     MEDIA is the made media: img/game.png, img/help.png
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { blockCount, dealtBoard, launch, PHONE_AGENT as PHONE, SCREENS, serve, shotcheck, tally, until } from "./browser.mjs";

const [site, check, media] = process.argv.slice(2);
if (!site || !check || !media) {
  console.error("usage: node phone_test.mjs SITE CHECK MEDIA");
  process.exit(2);
}
const sheet = path.join(media, "img/game.png");
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "murvo-phone-"));
const { ok, fail, expect, failures } = tally();
const ST_RUNNING = 2, ST_PAUSED = 3;

// A value of the page, read with no user gesture.
async function read(page, expression) {
  const cdp = page.cdp || (page.cdp = await page.createCDPSession());
  const { result, exceptionDetails } = await cdp.send("Runtime.evaluate",
    { expression, returnByValue: true, awaitPromise: true, userGesture: false });
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
  return result.value;
}

// What murvo-shotcheck says of the canvas as it is now; null where the check does not hold.
const look = shotcheck(check, tmp);
const canvasCheck = async (page, ...args) =>
  look(await read(page, `Module.canvas.toDataURL("image/png").split(",")[1]`), ...args);
const board = async (page) => ((await canvasCheck(page, "board", sheet)) || "").split("\n");

async function phone(browser, width, height) {
  const page = await browser.newPage();
  await page.emulate({ viewport: { width, height, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, userAgent: PHONE });
  return page;
}

// Resolves after two of the browser's frames of a page in sight: the game's loop has run since.
const twoFrames = (page) => read(page, `new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn(true))))`);

// Waits for the game's first frames, watched with no gesture: once the game runs, two frames
// of the browser's later, it has drawn.
async function started(page) {
  if (!(await until(() => read(page, `!!(window.SDL && SDL.screen && window.Module && Module._murvo_state)`), 10000)))
    return fail("the game did not start");
  await twoFrames(page);
}

// The game's state, and the page's in sight and its sound, as [visibility, state, sound].
const seen = (page) => read(page, `[document.visibilityState, Module._murvo_state(), SDL.audioContext.state]`);
// Waits until the page is as WANT says (a visibility, a state, a sound; null for any); resolves
// to what it is then, or at the last look.
async function seenAs(page, ...want) {
  const alike = (now) => want.every((w, i) => w === null || w === now[i]);
  return (await until(async () => { const now = await seen(page); return alike(now) && now; }, 5000, 20)) || (await seen(page));
}

// The board and the buttons as laid out: on screen, at a whole number of device pixels.
async function layout(page) {
  return read(page, `(() => {
    const c = Module.canvas.getBoundingClientRect();
    const said = document.getElementById("said").getBoundingClientRect();
    const buttons = [...document.querySelectorAll("#controls button")].map((b) => {
      const r = b.getBoundingClientRect();
      return { name: b.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    });
    // Layout rounds to 1/64 of a CSS pixel: within that, a whole number of device pixels.
    const whole = (v) => (Math.abs(v - Math.round(v)) < 0.01 ? Math.round(v) : v);
    return { left: c.left, top: c.top, right: c.right, bottom: c.bottom, pixels: whole(c.width * devicePixelRatio / 195),
             tall: whole(c.height * devicePixelRatio / 515), width: innerWidth, height: innerHeight, said: said.bottom,
             scroll: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth,
             buttons };
  })()`);
}

// Taps the button of that accessible name, as a finger does.
async function tap(page, name) {
  const button = await page.$(`::-p-aria(${name})`);
  if (!button) return fail(`no button named '${name}'`);
  const box = await button.boundingBox();
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

// On each screen: the board at a whole number of device pixels a game pixel, on whole device
// pixels, each game pixel a square on the screen of its colour in the game's frame (counted);
// the board, the buttons and the line on screen, or, where not even one device pixel a game
// pixel fits, within the page's scroll. A table row for each, printed.
async function screens() {
  console.log("screen | CSS px | ratio | device px a game px | layout | board at | on screen | pixels off");
  for (const [name, width, height, ratio, touch] of SCREENS) {
    const page = await browser.newPage();
    await page.emulate({ viewport: { width, height, deviceScaleFactor: ratio, isMobile: touch, hasTouch: touch },
                         userAgent: touch ? PHONE : "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36" });
    await page.goto(server.origin + "/");
    await started(page);
    const at = await read(page, `(() => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left + scrollX, top: r.top + scrollY, right: r.right + scrollX, bottom: r.bottom + scrollY }; };
      const c = box(Module.canvas), dpr = devicePixelRatio;
      const parts = [c, box(document.getElementById("said")), ...[...document.querySelectorAll("#controls button")].filter((b) => b.getClientRects().length && ${touch}).map(box)];
      const page = document.scrollingElement;
      return { c, pixels: (c.right - c.left) * dpr / 195, tall: (c.bottom - c.top) * dpr / 515, x: c.left * dpr, y: c.top * dpr,
               landscape: document.getElementById("side").getBoundingClientRect().left >= c.right - scrollX,
               inSight: parts.every((p) => p.left >= 0 && p.top >= 0 && p.right <= innerWidth + 0.01 && p.bottom <= innerHeight + 0.01),
               inScroll: parts.every((p) => p.left >= 0 && p.top >= 0 && p.right <= page.scrollWidth + 0.01 && p.bottom <= page.scrollHeight + 0.01) };
    })()`);
    // Layout places things in 64ths of a CSS pixel, and paint snaps them to the nearest device
    // pixel: within a tenth of one is on it, where a half (the fault this shows) is not.
    const whole = (v) => Math.abs(v - Math.round(v)) < 0.1;
    const pixels = Math.round(at.pixels);
    // The screen's picture of the board against the game's frame, game pixel by game pixel:
    // the part of the board in sight (all of it but where the page scrolls), in a shot of whole
    // CSS pixels around it, each shot pixel mapped to the game pixel it shows.
    const step = 8;  // CSS pixels that are a whole number of device pixels at each ratio here
    const clip = { x: Math.floor(Math.max(0, at.c.left) / step) * step, y: Math.floor(Math.max(0, at.c.top) / step) * step };
    clip.width = Math.min(width, Math.ceil(at.c.right / step) * step) - clip.x;
    clip.height = Math.min(height, Math.ceil(at.c.bottom / step) * step) - clip.y;
    // The help screen's translucent edges grow stronger over its first frames: the shot is
    // taken once the frame has come to rest, and must be of that frame.
    const frame = () => read(page, `Module.canvas.toDataURL("image/png")`);
    let still = await frame();
    await until(async () => {
      const now = await frame();
      const same = now === still;
      still = now;
      return same;
    }, 10000, 300);
    const shot = await page.screenshot({ encoding: "base64", clip });
    if ((await frame()) !== still) console.log(`(${name}: the frame changed while it was shot)`);
    const off = await read(page, `(async () => {
      const img = new Image();
      img.src = "data:image/png;base64,${shot}";
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height), g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const got = g.getImageData(0, 0, img.width, img.height).data;
      const want = Module.canvas.getContext("2d").getImageData(0, 0, 195, 515).data;
      const originX = ${clip.x} * ${ratio} - ${Math.round(at.x)}, originY = ${clip.y} * ${ratio} - ${Math.round(at.y)};
      let off = 0, first = "";
      for (let y = 0; y < img.height; y++)
        for (let x = 0; x < img.width; x++) {
          const gx = Math.floor((originX + x) / ${pixels}), gy = Math.floor((originY + y) / ${pixels});
          if (gx < 0 || gy < 0 || gx >= 195 || gy >= 515) continue;
          const i = (y * img.width + x) * 4, j = (gy * 195 + gx) * 4, a = want[j + 3] / 255;
          // The frame's colour over the page's background, #0c1024, where it is not opaque.
          const seen = [0x0c, 0x10, 0x24].map((bg, k) => want[j + k] * a + bg * (1 - a));
          if (seen.some((v, k) => Math.abs(got[i + k] - v) > 8)) {
            if (!off) first = [x, y, gx, gy, ...got.slice(i, i + 4), ...want.slice(j, j + 4)].join(" ");
            off++;
          }
        }
      return off ? off + " (first " + first + ")" : 0;
    })()`);
    const fitted = at.inSight || (pixels === 1 && at.inScroll);
    console.log(`${name} | ${width}x${height} | ${ratio} | ${at.pixels.toFixed(2)} | ${at.landscape ? "beside" : "under"} | ` +
                `${at.x.toFixed(2)},${at.y.toFixed(2)} | ${at.inSight ? "yes" : at.inScroll ? "by scrolling" : "NO"} | ${off}`);
    // Where Chromium scales the canvas up (any ratio but 1) its picture on screen differs from
    // the frame in the same translucent pixels wherever the board stands, on whole device
    // pixels or not, the page before this fit too: only at a ratio of 1 is it held to none.
    expect(whole(at.pixels) && whole(at.tall) && pixels >= 1 && whole(at.x) && whole(at.y) && fitted && (ratio !== 1 || off === 0),
      `${name}, ${width} x ${height} at ${ratio}: ${at.pixels.toFixed(2)} device pixels a game pixel, at device pixel ` +
      `${at.x.toFixed(2)},${at.y.toFixed(2)}, all ${at.inSight ? "on screen" : at.inScroll ? "within the page's scroll" : "NOT reachable"}, ${off} pixels unlike the frame`);
    await page.close();
  }
}

const server = await serve(site);
const browser = await launch();
try {
  await screens();
  // Portrait: the buttons, the fit, and a whole game played by touch alone.
  let page = await phone(browser, 390, 844);
  await page.goto(server.origin + "/");
  await started(page);
  let at = await layout(page);
  expect(Number.isInteger(at.pixels) && at.pixels === at.tall && at.pixels >= 4,
    `portrait 390 x 844 at 3x: ${at.pixels} device pixels a game pixel`);
  expect(at.left >= 0 && at.top >= 0 && at.right <= at.width && at.bottom <= at.height && at.said <= at.height && !at.scroll,
    `the board, the buttons and the message line all on screen, nothing to scroll (${at.left},${at.top} to ${at.right},${at.bottom}; the line ends at ${at.said})`);
  for (const name of ["New game", "Pause", "Earthquake", "Music down", "Music up", "Mute"]) {
    const b = at.buttons.find((x) => x.name === name);
    expect(b && b.width >= 44 && b.height >= 44 && (b.top >= at.bottom || b.left >= at.right) && b.bottom <= at.height,
      `'${name}' is a button of ${b ? `${b.width} x ${b.height}` : "no size"}, off the board and on screen`);
  }
  // A touch screen's help picture speaks of taps and the buttons, not of keys.
  const touchHelp = await until(() => canvasCheck(page, "picture", path.join(site, "help-touch.png")), 5000);
  const keysHelp = await canvasCheck(page, "picture", path.join(site, "help.png"));
  expect(touchHelp !== null && keysHelp === null, `the help screen is the touch screen's (${touchHelp}), not the keyboard's`);
  const wanted = await read(page, `document.querySelector("#controls .wanted")?.textContent`);
  expect(wanted === "New game", `on the help screen the button that stands out is '${wanted}'`);
  expect(await read(page, "SDL.audioContext.state") === "suspended", "no sound before the first touch");

  // The first tap lands on the board itself.
  await page.touchscreen.tap(at.left + 50, at.top + 300);
  const sound = (await seenAs(page, null, null, "running"))[2];
  expect(sound === "running", `the first tap, on the board, starts the sound (${sound})`);

  await tap(page, "New game");
  let rows = await dealtBoard(() => board(page));
  const blocks = blockCount(rows);
  expect(blocks >= 20 && await read(page, "Module._murvo_state()") === ST_RUNNING, `'New game' deals a board of ${blocks} blocks`);
  expect(await read(page, `document.querySelector("#controls .wanted") === null`), "in play, no button stands out");
  await tap(page, "Pause");
  expect((await seenAs(page, null, ST_PAUSED))[1] === ST_PAUSED, "'Pause' pauses");
  await tap(page, "Pause");
  expect((await seenAs(page, null, ST_RUNNING))[1] === ST_RUNNING, "and resumes");
  await tap(page, "Earthquake");
  const offPlace = (rows) => rows.join("").replace(/[^?]/g, "").length;
  await until(async () => offPlace((rows = await board(page))) > 20, 5000, 20);
  const shaken = offPlace(rows);
  expect(shaken > 20, `'Earthquake' shakes the board: ${shaken} cells off their places`);
  // Mute is a toggle that says whether it is pressed, and gives back the volume it took.
  const volume = () => read(page, `[Math.round(SDL.music.volume * 128), document.getElementById("mute").getAttribute("aria-pressed")]`);
  for (const [name, want, muted] of [["Music down", 54, "false"], ["Music up", 64, "false"], ["Music up", 74, "false"],
                                     ["Mute", 0, "true"], ["Mute", 74, "false"], ["Music down", 64, "false"]]) {
    await tap(page, name);
    const now = await until(async () => {
      const [v, m] = await volume();
      return v === want && m === muted && [v, m];
    }, 5000) || await volume();
    expect(now[0] === want && now[1] === muted, `'${name}' sets the music's volume to ${want}, Mute pressed ${muted} (${now})`);
  }
  expect(await read(page, "window.visualViewport.scale") === 1, "no zoom after all those taps");

  // Out of sight: a game in play pauses and all sound stops until the page is back in sight,
  // and the game waits, paused; a game already paused stays paused.
  const other = await browser.newPage();
  await other.bringToFront();
  const hidden = await seenAs(page, "hidden", ST_PAUSED, "suspended");
  expect(hidden[0] === "hidden" && hidden[1] === ST_PAUSED && hidden[2] === "suspended",
    `hidden, the game in play pauses and its sound stops (${hidden.join(", ")})`);
  // In sight again, its sound back, and the game's loop run since: a game that was to stay
  // paused would have resumed by then.
  await page.bringToFront();
  await seenAs(page, "visible", null, "running");
  await twoFrames(page);
  const back = await seen(page);
  expect(back[0] === "visible" && back[1] === ST_PAUSED && back[2] === "running",
    `back in sight, the sound comes back and the game waits, paused (${back.join(", ")})`);
  await other.bringToFront();
  await seenAs(page, "hidden", null, "suspended");
  await page.bringToFront();
  await seenAs(page, "visible", null, "running");
  await twoFrames(page);
  const again = await seen(page);
  expect(again[1] === ST_PAUSED, `a paused game hidden and shown stays paused (${again.join(", ")})`);
  await other.close();

  // Held sideways, the board and the buttons beside it fit again at once.
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  const fits = (at) => at.width === 844 && at.right <= at.width && at.bottom <= at.height && at.buttons.every((b) => b.left >= at.right);
  at = (await until(async () => { const now = await layout(page); return fits(now) && now; }, 5000)) || (await layout(page));
  expect(Number.isInteger(at.pixels) && at.pixels === at.tall && at.pixels >= 2,
    `landscape 844 x 390 at 3x: ${at.pixels} device pixels a game pixel`);
  expect(at.left >= 0 && at.top >= 0 && at.right <= at.width && at.bottom <= at.height && !at.scroll,
    `the whole board on screen (${at.left},${at.top} to ${at.right},${at.bottom})`);
  expect(at.buttons.every((b) => b.left >= at.right && b.bottom <= at.height && b.width >= 44 && b.height >= 44),
    "the buttons beside it, on screen");

  // Installable, in the browser's default context.
  const cdp = await page.createCDPSession();
  const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
  expect(installabilityErrors.length === 0,
    `installable (${installabilityErrors.map((e) => e.errorId).join(", ") || "no error"})`);
  await page.close();

  // After one visit, with the network off and no HTTP cache, it loads and plays from its worker.
  page = await phone(browser, 390, 844);
  await page.goto(server.origin + "/");
  await started(page);
  await read(page, `navigator.serviceWorker.ready.then(() => true)`);
  await until(() => read(page, `!!navigator.serviceWorker.controller`), 5000);
  await page.setCacheEnabled(false);
  await page.setOfflineMode(true);
  await page.reload();
  await started(page);
  const help = await until(() => canvasCheck(page, "picture", path.join(site, "help-touch.png")), 5000);
  expect(help !== null, `offline, the page loads and shows the help screen (${help})`);
  await tap(page, "New game");
  rows = await dealtBoard(() => board(page));
  expect(blockCount(rows) >= 20, "and deals a game");
  const worker = await read(page, `caches.keys()`);
  expect(worker.length === 1 && /^murvo-[0-9a-f]{16}$/.test(worker[0]), `one cache, named by the site's content (${worker})`);
  await page.setOfflineMode(false);
  await page.close();

  // Installed, on a link that has stopped: every file comes from the worker's cache first, so
  // the game is playable as it is offline, though the server never answers.
  server.stalled = true;
  page = await phone(browser, 390, 844);
  const asked = Date.now();
  await page.goto(server.origin + "/", { waitUntil: "domcontentloaded" });
  const playable = await until(() => read(page, `!!(window.SDL && SDL.screen && Module._murvo_state)`));
  expect(playable, `with the server stalled the installed game is playable (in ${((Date.now() - asked) / 1000).toFixed(2)} s)`);
  await page.close();
  server.stalled = false;

  // A new build of the site, served as a bare static server serves it (Last-Modified, no
  // Cache-Control) from files ten days old, which a browser's heuristic cache would keep: the
  // worker finds it at one visit and it shows from the next, and the old build's cache is gone.
  const copy = path.join(tmp, "site");
  fs.cpSync(site, copy, { recursive: true });
  const aged = (file) => {
    const then = new Date(Date.now() - 10 * 24 * 3600 * 1000);
    fs.utimesSync(file, then, then);
  };
  const newer = await serve(copy);
  newer.plain = true;
  fs.readdirSync(copy, { recursive: true }).forEach((file) => aged(path.join(copy, file)));
  try {
    page = await phone(browser, 390, 844);
    await page.goto(newer.origin + "/");
    await started(page);
    await read(page, `navigator.serviceWorker.ready.then(() => true)`);
    const old = (await read(page, `caches.keys()`))[0];
    await page.close();
    // A second visit, so the browser's HTTP cache holds the old files too.
    page = await phone(browser, 390, 844);
    await page.goto(newer.origin + "/");
    await started(page);
    await page.close();
    const built = old.replace(/[0-9a-f]{16}$/, "0123456789abcdef");
    const changed = [path.join(copy, "sw.js"), path.join(copy, "index.html")];
    fs.writeFileSync(changed[0], fs.readFileSync(changed[0], "utf8").replace(old, built));
    fs.writeFileSync(changed[1], fs.readFileSync(changed[1], "utf8").replace("<title>", '<meta name="build" content="next"><title>'));
    changed.forEach(aged);
    let visits = 0, shown = false, names = [];
    while (!shown && visits < 4) {
      visits++;
      page = await phone(browser, 390, 844);
      await page.goto(newer.origin + "/");
      await started(page);
      shown = await read(page, `!!document.querySelector('meta[name="build"]')`);
      names = await until(async () => {
        const now = await read(page, `caches.keys()`);
        return now.length === 1 && now[0] === built && now;
      }, 5000) || await read(page, `caches.keys()`);
      await page.close();
    }
    expect(shown && visits <= 2 && names.length === 1 && names[0] === built,
      `a new build shows by the next visit but one (at visit ${visits}) and replaces the old cache (${old} to ${names.join(", ")})`);
  } finally {
    newer.close();
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
console.log(`${failures()} failures`);
process.exit(failures() ? 1 : 0);
