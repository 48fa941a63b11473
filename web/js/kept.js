// What the game keeps, where it keeps it on the desktop, under the home of emscripten's files:
// the data and the config folders, on the browser's lasting storage (IDBFS), read in before the
// game starts and saved after each of the game's writes, one save at a time.
const HOME = "/home/web_user";
const FOLDERS = [HOME + "/.local/share/murvo", HOME + "/.config/murvo"];
export const SCORES = FOLDERS[0] + "/scores";
export const LAST = FOLDERS[0] + "/last.replay";

let saved = () => {};

// Calls `then` after the kept files are read in and after each save.
export function onKept(then) {
  saved = then;
}

// Mounts the folders and reads them in; the game starts once they are (before it runs).
export function mountKept() {
  for (const folder of FOLDERS) {
    FS.mkdirTree(folder);
    FS.mount(IDBFS, {}, folder);
  }
  addRunDependency("murvo-kept");
  FS.syncfs(true, () => {
    saved();
    removeRunDependency("murvo-kept");
  });
}

// Saves are queued: one at a time, and one more after it when a write came meanwhile.
let saving = false, again = false;
export function save() {
  if (saving) {
    again = true;
    return;
  }
  saving = true;
  FS.syncfs(false, () => {
    saving = false;
    if (again) {
      again = false;
      save();
    }
    saved();
  });
}
