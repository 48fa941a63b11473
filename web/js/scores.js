// The list beside the board while no game is in play, or over it from the Scores button where
// there is no room beside it: the best scores as the game's table holds them, saving the last
// game's replay, and opening one to watch.
import { LAST, SCORES } from "./kept.js";
import { watchNext } from "./visit.js";

const kept = document.getElementById("kept");
const best = document.getElementById("best");
const saveReplay = document.getElementById("save-replay");
const showButton = document.getElementById("show-scores");
const closeButton = document.getElementById("close-scores");

// Shows the table as it is now ("POINTS ENDED SECONDS" a line, after its heading, and a seeded
// game's deal, "seed:N" or "daily:DATE").
export function showScores() {
  let rows = [];
  try {
    rows = FS.readFile(SCORES, { encoding: "utf8" }).split("\n").slice(1).filter(Boolean);
  } catch {
    // no table yet
  }
  best.textContent = "";
  for (const row of rows) {
    const [points, ended, , deal] = row.split(" ");
    const item = document.createElement("li");
    item.textContent = points + " points, " + ended.slice(0, 10);
    if (deal) {
      const which = document.createElement("small");
      which.textContent = deal.startsWith("daily:") ? "today's deal" : "deal " + deal.slice(5);
      item.appendChild(which);
    }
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
  showButton.disabled = playing;
  if (playing) openScores(false);
  else showScores();
}

// Shows the list over the board, or takes it away.
function openScores(open) {
  document.body.classList.toggle("scores-open", open);
  showButton.setAttribute("aria-expanded", String(open));
}

// Takes away the list over the board; whether it was there.
export function closeScores() {
  if (!document.body.classList.contains("scores-open")) return false;
  openScores(false);
  return true;
}

showButton.addEventListener("click", (event) => {
  openScores(!document.body.classList.contains("scores-open"));
  if (event.detail > 0) showButton.blur();
  else if (document.body.classList.contains("scores-open")) closeButton.focus();
});
closeButton.addEventListener("click", (event) => {
  closeScores();
  if (event.detail === 0) showButton.focus();
  else closeButton.blur();
});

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
