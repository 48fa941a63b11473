// What the game keeps, where it keeps it on the desktop, under the home of emscripten's files:
// the data and the config folders, on the browser's lasting storage (IDBFS), read in before the
// game starts and saved after each of the game's writes, one save at a time. Tabs of the page
// share that storage but each holds its own copy of the files: so the scores table is read
// afresh from the storage and merged before each save, in one transaction, under one lock for
// the page's origin, and nothing another tab kept is lost. Where the browser keeps nothing for
// the page, it says so once.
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
    saved();
    removeRunDependency("murvo-kept");
  });
}

// Two tables' games together, each once, best first: of two with the same points the one that
// ended first (the file's second field, a time that sorts as text). A text that is not a table
// adds nothing.
export function mergeTables(...texts) {
  const games = new Set();
  for (const text of texts) {
    const lines = (text || "").split("\n");
    if (!HEADINGS.includes(lines[0])) continue;
    for (const line of lines.slice(1)) if (/^\d+ \S+ \d+( (seed:\d+|daily:[\d-]+))?$/.test(line)) games.add(line);
  }
  const rank = (a, b) => Number(b.split(" ")[0]) - Number(a.split(" ")[0]) || (a.split(" ")[1] < b.split(" ")[1] ? -1 : 1);
  const best = [...games].sort(rank).slice(0, KEPT);
  return [HEADINGS[best.some((line) => line.split(" ").length > 3) ? 1 : 0], ...best].join("\n") + "\n";
}

// In one transaction: the table as stored and the table in this tab's files, merged, written
// to both, with one time, so that the save after it has nothing of the table left to write.
function mergeScores() {
  return new Promise((done) => IDBFS.getDB(FOLDERS[0], (why, db) => {
    if (why) return done(why);
    const transaction = db.transaction([IDBFS.DB_STORE_NAME], "readwrite");
    const store = transaction.objectStore(IDBFS.DB_STORE_NAME);
    const asked = store.get(SCORES);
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
      const merged = mergeTables(mine, theirs);
      let when = stored ? stored.timestamp : new Date();
      if (merged !== mine) FS.writeFile(SCORES, merged);
      if (merged !== theirs) {
        when = new Date(Math.max(Date.now(), when.getTime() + 1));
        store.put({ timestamp: when, mode: FS.stat(SCORES).mode, contents: FS.readFile(SCORES) }, SCORES);
      }
      FS.utime(SCORES, when.getTime(), when.getTime());
    };
    transaction.oncomplete = () => done(null);
    transaction.onerror = () => done(transaction.error || new Error("the scores could not be merged"));
  }));
}

const syncOut = () => new Promise((done) => FS.syncfs(false, done));

// Under the origin's lock where the browser has one; else the transaction alone keeps the table.
const locked = (work) => (navigator.locks ? navigator.locks.request("murvo-kept", work) : work());

// Brings in what other tabs kept of the table, so this tab's games rank among them.
export function freshen() {
  if (!refused) locked(mergeScores).then(refusedNow);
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
    if (!refused) refusedNow(await mergeScores());
    refusedNow(await syncOut());
  }).catch(refusedNow).then(() => {
    saving = false;
    if (again) {
      again = false;
      save();
    }
    saved();
  });
}
