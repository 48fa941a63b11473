// The list beside the board while no game is in play: the best scores as the game's table
// holds them, saving the last game's replay, and opening one to watch.
import { LAST, SCORES } from "./kept.js";
import { watchNext } from "./visit.js";

const kept = document.getElementById("kept");
const best = document.getElementById("best");
const saveReplay = document.getElementById("save-replay");

// Shows the table as it is now ("POINTS ENDED SECONDS" a line, after its heading).
export function showScores() {
  let rows = [];
  try {
    rows = FS.readFile(SCORES, { encoding: "utf8" }).split("\n").slice(1).filter(Boolean);
  } catch {
    // no table yet
  }
  best.textContent = "";
  for (const row of rows) {
    const [points, ended] = row.split(" ");
    const item = document.createElement("li");
    item.textContent = points + " points, " + ended.slice(0, 10);
    best.appendChild(item);
  }
  document.getElementById("none").hidden = rows.length > 0;
  let last = false;
  try {
    last = !!FS.stat(LAST);
  } catch {
    // no game played yet
  }
  saveReplay.disabled = !last;
}

// The list gives way while a game is in play.
export function showInPlay(playing) {
  kept.hidden = playing;
  if (!playing) showScores();
}

document.getElementById("open-replay").addEventListener("change", function () {
  const file = this.files[0];
  if (file) file.text().then(watchNext);
});

saveReplay.addEventListener("click", () => {
  saveReplay.blur();
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([FS.readFile(LAST)], { type: "text/plain" }));
  link.download = "murvo-last.replay";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});
