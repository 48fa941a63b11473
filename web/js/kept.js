// What the game keeps, where it keeps it on the desktop, under the home of emscripten's files:
// the data and the config folders, on the browser's lasting storage (IDBFS), read in before the
// game starts and saved after each of the game's writes, one save at a time. Tabs of the page
// share that storage but each holds its own copy of the files: so the scores table is read
// afresh from the storage and merged before each save, in one transaction, under one lock for
// the page's origin, and nothing another tab kept is lost. Where the browser keeps nothing for
// the page, it says so once.
//
// A game is one line of the table, and two games may well have the same line (the same points,
// ended in the same second, after the same time). So a merge does not gather lines into a set:
// it counts them. What this tab's table holds beyond the table it last agreed on with the
// storage, line for line, are this tab's own new games; they go into the table as stored, each
// once. The file itself stays the game's own format, which the desktop and every page read.
import { say } from "./said.js";

const HOME = "/home/web_user";
const FOLDERS = [HOME + "/.local/share/murvo", HOME + "/.config/murvo"];
export const SCORES = FOLDERS[0] + "/scores";
export const LAST = FOLDERS[0] + "/last.replay";
// A table of the clock's games alone is of version 1; once a seeded game is in it, of version 2,
// whose seeded games say their deal in a fourth field.
const HEADINGS = ["murvo-scores 1", "murvo-scores 2"], KEPT = 10;
const REFUSED = "This browser keeps nothing for this page: scores will not be kept";

let saved = () => {};
let refused = false;

// Calls `then` after the kept files are read in and after each save.
export function onKept(then) {
  saved = then;
}

// Says once that nothing can be kept, the first time the storage fails.
function refusedNow(why) {
  if (!why || refused) return;
  refused = true;
  say(REFUSED, "ended");
}

// A line the game prints, as the page shows it: where nothing is kept, no game over is a best.
export function keptLine(text) {
  return refused ? text.replace(/^((?:Game over|Score kept): \d+ points?), (a new best!|the \w+ best\.)$/, "$1.") : text;
}

// Mounts the folders and reads them in; the game starts once they are (before it runs).
export function mountKept() {
  for (const folder of FOLDERS) {
    FS.mkdirTree(folder);
    FS.mount(IDBFS, {}, folder);
  }
  addRunDependency("murvo-kept");
  FS.syncfs(true, (why) => {
    refusedNow(why);
    try {
      agreed = games(FS.readFile(SCORES, { encoding: "utf8" }));
    } catch {
      // nothing kept yet
    }
    saved();
    removeRunDependency("murvo-kept");
  });
}

const ROW = /^\d+ \S+ \d+( (seed:\d+|daily:[\d-]+))?$/;

// The table as this tab and the storage last held it alike, a line a game: what the tab's table
// holds beyond it are games ended in this tab and not yet stored.
let agreed = [];

// A table's games, a line each, in its order; none for a text that is not a table.
function games(text) {
  const lines = (text || "").split("\n");
  return HEADINGS.includes(lines[0]) ? lines.slice(1).filter((line) => ROW.test(line)) : [];
}

// The lines of `table` beyond those of `before`, counted: a line held twice in `table` and once
// in `before` is one beyond it.
function beyond(table, before) {
  const left = new Map();
  for (const line of before) left.set(line, (left.get(line) || 0) + 1);
  return table.filter((line) => {
    const count = left.get(line) || 0;
    if (count) left.set(line, count - 1);
    return !count;
  });
}

// The table of these games, the best ten, best first: of two with the same points the one that
// ended first (the second field, a time that sorts as text); of two ended alike, the one given
// first, as the game places a new game after those it ties with.
function table(lines) {
  const points = (line) => Number(line.split(" ")[0]), ended = (line) => line.split(" ")[1];
  const rank = (a, b) => points(b) - points(a) || (ended(a) < ended(b) ? -1 : ended(a) > ended(b) ? 1 : 0);
  const best = [...lines].sort(rank).slice(0, KEPT);
  return [HEADINGS[best.some((line) => line.split(" ").length > 3) ? 1 : 0], ...best].join("\n") + "\n";
}

// The stored table with this tab's new games in it: those that MINE holds beyond AGREED. Where
// the storage holds no table, this tab's whole table is the table.
export function mergeTables(stored, mine, agreedLines = []) {
  if (stored === null) return table(games(mine));
  return table([...games(stored), ...beyond(games(mine), agreedLines)]);
}

// In one transaction: the table as stored and the table in this tab's files, merged, written
// to both, with one time, so that the save after it has nothing of the table left to write.
// Resolves to what went wrong, or null, and the time the stored table then has.
function mergeScores() {
  return new Promise((done) => IDBFS.getDB(FOLDERS[0], (why, db) => {
    if (why) return done([why]);
    const transaction = db.transaction([IDBFS.DB_STORE_NAME], "readwrite");
    const store = transaction.objectStore(IDBFS.DB_STORE_NAME);
    const asked = store.get(SCORES);
    let merged = null, added = [], when = null;
    asked.onsuccess = () => {
      const stored = asked.result;
      let mine = null;
      try {
        mine = FS.readFile(SCORES, { encoding: "utf8" });
      } catch {
        // no table in this tab
      }
      if (!stored && mine === null) return;
      const theirs = stored ? new TextDecoder().decode(stored.contents) : null;
      added = stored ? beyond(games(mine), agreed) : [];
      merged = mergeTables(theirs, mine, agreed);
      when = stored ? stored.timestamp : new Date();
      if (merged !== mine) FS.writeFile(SCORES, merged);
      if (merged !== theirs) {
        when = new Date(Math.max(Date.now(), when.getTime() + 1));
        store.put({ timestamp: when, mode: FS.stat(SCORES).mode, contents: FS.readFile(SCORES) }, SCORES);
      }
      FS.utime(SCORES, when.getTime(), when.getTime());
    };
    transaction.oncomplete = () => {
      if (merged !== null) agreed = games(merged);
      done([null, when]);
    };
    transaction.onerror = () => {
      // This tab's new games are in its file, not in the storage: they stay new.
      if (merged !== null) agreed = beyond(games(merged), added);
      done([transaction.error || new Error("the scores could not be merged")]);
    };
  }));
}

// After a save of all the files, the table as stored: where it is no longer the one the merge
// left (the game wrote its table again meanwhile, and the save took it), this tab's table as
// it was then, which is what the storage and the tab now hold alike.
function storedAfterSave(merged) {
  let now;
  try {
    now = FS.stat(SCORES).mtime.getTime();
  } catch {
    return Promise.resolve(); // no table in this tab, so none saved
  }
  if (merged && now === merged.getTime()) return Promise.resolve();
  return new Promise((done) => IDBFS.getDB(FOLDERS[0], (why, db) => {
    if (why) return done();
    const asked = db.transaction([IDBFS.DB_STORE_NAME], "readonly").objectStore(IDBFS.DB_STORE_NAME).get(SCORES);
    asked.onsuccess = () => {
      const stored = asked.result;
      if (stored && (!merged || stored.timestamp.getTime() !== merged.getTime()))
        agreed = games(new TextDecoder().decode(stored.contents));
      done();
    };
    asked.onerror = () => done();
  }));
}

const syncOut = () => new Promise((done) => FS.syncfs(false, done));

// Under the origin's lock where the browser has one; else the transaction alone keeps the table.
const locked = (work) => (navigator.locks ? navigator.locks.request("murvo-kept", work) : work());

// Brings in what other tabs kept of the table, so this tab's games rank among them.
export function freshen() {
  if (!refused) locked(mergeScores).then(([why]) => refusedNow(why));
}

// Saves are queued: one at a time, and one more after it when a write came meanwhile.
let saving = false, again = false;
export function save() {
  if (saving) {
    again = true;
    return;
  }
  saving = true;
  locked(async () => {
    let why = null, merged = null;
    if (!refused) [why, merged] = await mergeScores();
    refusedNow(why);
    const failed = await syncOut();
    refusedNow(failed);
    if (!refused && !failed) await storedAfterSave(merged);
  }).catch(refusedNow).then(() => {
    saving = false;
    if (again) {
      again = false;
      save();
    }
    saved();
  });
}
