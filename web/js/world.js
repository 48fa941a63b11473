// The world's table, where a host has pointed the site at a board (board.json beside the page,
// {"url": "https://..."}); without one nothing here shows. Today's best games of the world
// beside the page's own best scores, and at the game over of today's deal "Post my score"
// with a name. The name, the token that proves it is the player's, and any game not yet sent
// are kept in the page's storage: a game posted while offline goes when the page is online
// again, at once or at a later visit. Names are shown as text, never as markup.
import { say } from "./said.js";

const section = document.getElementById("world");
const list = document.getElementById("world-best");
const none = document.getElementById("world-none");
const form = document.getElementById("post");
const nameField = document.getElementById("post-name");
const KEPT = "murvo-world";
const SHARE_WAIT_MS = 5000;

// What the page keeps: {board, name, tokens: {NAME: token}, queue: [{name, replay}]}.
function kept() {
  try {
    const k = JSON.parse(localStorage.getItem(KEPT)) || {};
    return { board: k.board || "", name: k.name || "", tokens: k.tokens || {}, queue: Array.isArray(k.queue) ? k.queue : [] };
  } catch {
    return { board: "", name: "", tokens: {}, queue: [] };
  }
}
function keep(change) {
  const k = kept();
  change(k);
  try {
    localStorage.setItem(KEPT, JSON.stringify(k));
  } catch {
    // storage refused: the page says so elsewhere, and the game is sent now or not at all
  }
}

// A name as the board compares it: case aside, its Unicode composed.
const nameKey = (name) => name.normalize("NFC").toLowerCase();
const day = (offset = 0) => new Date(Date.now() + offset * 86400000).toISOString().slice(0, 10);
const ordinal = (n) => n + (n % 100 >= 11 && n % 100 <= 13 ? "th" : ["th", "st", "nd", "rd"][n % 10] || "th");

let board = null;  // the board's address, ending in "/", once known

// The board this site is pointed at: board.json, or, where it cannot be fetched (offline),
// the one it named before; none where the host has taken it away.
async function findBoard() {
  let url = "";
  try {
    const response = await fetch("board.json", { cache: "no-cache" });
    if (response.ok) url = String((await response.json()).url || "");
    else return null;
  } catch {
    url = kept().board;
  }
  if (!/^https?:\/\//.test(url)) return null;
  url = url.endsWith("/") ? url : url + "/";
  keep((k) => (k.board = url));
  return url;
}

// Today's table, each game its rank, its name as text and its points.
async function showTable() {
  if (!board) return;
  try {
    const response = await fetch(new URL(`api/boards/${day()}?limit=10`, board));
    if (!response.ok) return;
    const table = await response.json();
    list.textContent = "";
    for (const game of table.games || []) {
      const item = document.createElement("li");
      // Games of equal points share the board's rank.
      if (Number.isInteger(game.rank) && game.rank > 0) item.value = game.rank;
      item.textContent = `${game.name}: ${game.points} points`;
      list.appendChild(item);
    }
    none.hidden = list.children.length > 0;
  } catch {
    // offline: the table as it was
  }
}

// Sends the games waiting to go, oldest first, one at a time. A game the board refuses is
// dropped, with its reason, and offered again for another name, the refused one no longer
// kept; one the board already holds as another player's is dropped, saying whose it is; one
// that could not reach it waits, and is tried again a while later or when the page is online
// again; while the board is busy, every game waits until the time the board asked for.
// Resolves once the games are sent or wait.
let sending = false, run = Promise.resolve(), busyUntil = 0, inPlay = false;
// A game that could not reach the board is sent again after a while, sooner at first and at
// most every few minutes: the network may not be back yet when the page hears it is online.
const RETRY_FIRST_S = 5, RETRY_MOST_S = 300;
let retryIn = RETRY_FIRST_S, retrying = null, unreached = false;
function retryLater() {
  clearTimeout(retrying);
  retrying = setTimeout(() => {
    retrying = null;
    send();
  }, retryIn * 1000);
  retryIn = Math.min(retryIn * 2, RETRY_MOST_S);
}
function send() {
  if (board && !sending && Date.now() >= busyUntil) run = sendWaiting();
  return run;
}
async function sendWaiting() {
  sending = true;
  try {
    for (let next = kept().queue[0]; next; next = kept().queue[0]) {
      const token = kept().tokens[nameKey(next.name)];
      let response, answer;
      try {
        response = await fetch(new URL("api/games", board), {
          method: "POST",
          headers: { "Content-Type": "application/json", ...(token ? { Authorization: "Bearer " + token } : {}) },
          body: JSON.stringify(next),
        });
        answer = await response.json();
      } catch {
        if (!unreached) say("Not sent yet: the score goes to the world's table when the page is online again.");
        unreached = true;
        retryLater();
        break;
      }
      unreached = false;
      retryIn = RETRY_FIRST_S;
      clearTimeout(retrying);
      if (response.status === 429 || response.status >= 500) {
        const wait = Math.min(Number(response.headers.get("Retry-After")) || 60, 3600);
        say(`Not sent yet: the world's table is busy; the score goes in ${wait} s.`);
        busyUntil = Date.now() + wait * 1000;
        setTimeout(() => {
          busyUntil = 0;
          send();
        }, wait * 1000);
        break;
      }
      keep((k) => {
        k.queue.shift();
        if (response.ok && answer.token) k.tokens[nameKey(next.name)] = answer.token;
        if (!response.ok && response.status !== 409 && nameKey(k.name) === nameKey(next.name)) k.name = "";
      });
      if (response.ok)
        say(`Posted: ${answer.tied > 1 ? "=" : ""}${ordinal(answer.rank)} of ${answer.of} on the world's table of ${answer.date}, with ${answer.points} points.`);
      else if (response.status === 409)
        say(answer.error || `This game is already on the world's table as ${answer.name}'s.`);
      else {
        say(`The world's table refused the game: ${answer.error || response.status}`);
        if (!offered) offered = next.replay;
        form.hidden = inPlay;
      }
    }
  } finally {
    sending = false;
  }
  showTable();
}

// The game's line to share (see share.js) names the deal: a game of today's deal (or of
// yesterday's, begun before midnight) may be posted. Under the name the page keeps it is
// posted at once, so that a link shared after it is already its player's; with none kept,
// the page asks for one. Resolves when the line may be offered to share: once the game is
// posted, refused or left waiting, or after a few seconds of a board that has not answered.
let offered = "";
export function offerPost(line) {
  const daily = line.match(/^murvo, today's deal (\d{4}-\d\d-\d\d): \d+ points\. Watch it: (\S+)$/);
  if (!board || !daily || (daily[1] !== day() && daily[1] !== day(-1))) return Promise.resolve();
  const name = kept().name;
  if (name) {
    keep((k) => k.queue.push({ name, replay: daily[2] }));
    // A board that is slow to answer holds Share back a moment only.
    return Promise.race([send(), new Promise((done) => setTimeout(done, SHARE_WAIT_MS))]);
  }
  offered = daily[2];
  nameField.value = "";
  form.hidden = false;
  return Promise.resolve();
}

// A game has begun, or has ended: the offer goes with the game it was for, and the table is
// read afresh at every end.
export function worldInPlay(playing) {
  inPlay = playing;
  if (playing) {
    form.hidden = true;
    offered = "";
  } else showTable();
}

form.addEventListener("submit", (event) => {
  event.preventDefault();
  const name = nameField.value.trim();
  if (!name || !offered) return;
  form.hidden = true;
  keep((k) => {
    k.name = name;
    k.queue.push({ name, replay: offered });
  });
  offered = "";
  send();
});

// Typing a name is not playing: its keys stay out of the game.
for (const type of ["keydown", "keyup", "keypress"]) nameField.addEventListener(type, (event) => event.stopPropagation());

window.addEventListener("online", () => {
  retryIn = RETRY_FIRST_S;
  send();
});

// The board's address, ending in "/", once board.json is read; null where the site names none.
const found = findBoard();
export const boardAddress = () => found;

// The player's name on the world's table, as kept (or ""), and the token that proves it theirs.
export function player() {
  const k = kept();
  return { name: k.name, token: k.tokens[nameKey(k.name)] || "" };
}

// The token kept for NAME, or "".
export const tokenOf = (name) => kept().tokens[nameKey(name)] || "";

// Keeps NAME as the player's, with the TOKEN a board gave it, when one came.
export function keepPlayer(name, token) {
  keep((k) => {
    k.name = name;
    if (token) k.tokens[nameKey(name)] = token;
  });
}

found.then((found) => {
  board = found;
  if (!board) return;
  section.hidden = false;
  showTable();
  send();
});
