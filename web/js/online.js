// A live race through the board: the browser's WebSocket to the board's `race` (ws: for an
// http: board, wss: for an https: one), the frames pumped between it and the game, a connection
// that drops opened again while the game goes on, and the race's log kept in the page's storage,
// so that a reload rebuilds its board from it and comes back. "#race=online" opens a race;
// "#race=CODE" (6 capital letters) joins it while it waits for its second player, and watches
// it once it is full or under way; the address then names the race, so that a reload comes back
// to it. What the frames say is told in the page's words: the link to send with a button that
// copies it, the countdown, how many watch, an opponent who dropped, the result and refusals.
import { press, pressed } from "./controls.js";
import { say } from "./said.js";
import { fragment } from "./visit.js";
import { boardAddress, keepPlayer, player, tokenOf } from "./world.js";

const CODE = /^[A-Z]{6}$/;
const KEPT = "murvo-online";
// A seat is held this long after its connection drops; a log older than that is no use.
const BACK_MS = 20000;
// Waits between tries to open the connection again, the last repeated.
const RETRY_MS = [200, 500, 1000, 2000];
// How long the page waits for the board to say what a race is before it starts the game anyway.
const ASK_MS = 5000;

const panel = document.getElementById("online");
const status = document.getElementById("online-status");
const watchers = document.getElementById("online-watching");
const send = document.getElementById("online-send");
const linkText = document.getElementById("online-link");
const copy = document.getElementById("online-copy");
const askName = document.getElementById("racer");
const nameField = document.getElementById("racer-name");

// What this visit asked for: null, or {ask: "open" | "join" | "watch" | "back", code}.
let asked = null;
let socket = null, address = null, tries = 0, over = false;
// Whether this visit plays or watches a live race.
export const online = () => asked !== null;
// Whether the address asks for a live race: "#race=online" or "#race=CODE".
export const onlineAsked = () => fragment.get("race") === "online" || CODE.test(fragment.get("race") || "");
// The race's page has room for one: its run goes as stageOnline decides.
// `none` is called where no live race can be had (the site names no board): the game for one.
let wanted = false, none = () => {};
export function askOnline(then) {
  wanted = true;
  none = then;
}

// The race's log as kept: {code, at, log} (the client's log: its seat, secret and stream), or null.
function keptRace() {
  try {
    const k = JSON.parse(localStorage.getItem(KEPT));
    return k && typeof k.code === "string" ? k : null;
  } catch {
    return null;
  }
}
function keepRace(change) {
  const k = keptRace() || {};
  change(k);
  k.at = Date.now();
  try {
    localStorage.setItem(KEPT, JSON.stringify(k));
  } catch {
    // storage refused: a reload then watches the race rather than coming back to it
  }
}
const forget = () => {
  try {
    localStorage.removeItem(KEPT);
  } catch {
    // nothing was kept
  }
};

// The board's race as a WebSocket address: wss: where the board is https:.
const raceAddress = (board) => {
  const url = new URL("race", board);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.href;
};

// Asks the board, as a spectator would, what the race of CODE is now: its "watching" answer, or
// null where none came (the race is not there, or the board did not answer in time).
function askRace(code) {
  return new Promise((done) => {
    let ws;
    const end = (answer) => {
      clearTimeout(guard);
      if (ws) ws.close();
      done(answer);
    };
    const guard = setTimeout(() => end(null), ASK_MS);
    try {
      ws = new WebSocket(address);
    } catch {
      return end(null);
    }
    ws.onopen = () => ws.send(JSON.stringify({ type: "watch", version: 1, code }));
    ws.onmessage = (event) => {
      let frame = null;
      try {
        frame = JSON.parse(event.data);
      } catch {
        // not the board's
      }
      end(frame && frame.type === "watching" ? frame : null);
    };
    ws.onerror = ws.onclose = () => end(null);
  });
}

// The name to race under: the one kept, else asked for here.
function racer() {
  const kept = player();
  if (kept.name) return Promise.resolve(kept);
  askName.hidden = false;
  nameField.focus();
  return new Promise((done) => askName.addEventListener("submit", (event) => {
    event.preventDefault();
    const name = nameField.value.trim();
    if (!name) return;
    askName.hidden = true;
    keepPlayer(name, "");
    done({ name, token: "" });
  }));
}

// The game's command line for the race asked for, with the desktop's own options; the name's
// token the game asks the page for as it begins (Module.murvoToken).
function gameLine(ask, code, who) {
  const line = ask === "open" ? ["--race-online"] : ask === "watch" ? ["--watch", code] : ["--join", code];
  if (ask !== "watch") line.push("--name", who.name);
  return line;
}
// Tries to reach the board before the game says it cannot be reached.
const UNREACHED_TRIES = 4;

// Before the game runs (its run waits for it): what the address asks of the board, decided;
// the game's command line put in place. A player who comes back to a race kept within the last
// 20 s comes back to their seat; a race that waits for its second player is joined; any other
// race is watched.
export function stageOnline() {
  if (!wanted) return;
  addRunDependency("murvo-online");
  decide().then((line) => {
    Module.arguments.push(...line);
    removeRunDependency("murvo-online");
  });
}

async function decide() {
  const board = await boardAddress();
  const race = fragment.get("race");
  if (!board) {
    say("This site names no board to race on: here is the game for one.", "ended");
    history.replaceState(null, "", location.pathname + location.search);
    none();
    return [];
  }
  address = raceAddress(board);
  const kept = keptRace();
  if (kept && kept.code === race && Date.now() - kept.at < BACK_MS && kept.log) {
    asked = { ask: "back", code: race };
    return gameLine("join", race, player());
  }
  if (kept && kept.code === race) forget();
  if (race === "online") {
    asked = { ask: "open", code: "" };
    return gameLine("open", "", await racer());
  }
  const known = await askRace(race);
  if (known && known.state !== "waiting") {
    asked = { ask: "watch", code: race };
    return gameLine("watch", race);
  }
  asked = { ask: "join", code: race };
  return gameLine("join", race, await racer());
}

// Text handed to the game through its one room for text: its place and its length in bytes.
function toGame(text) {
  const length = lengthBytesUTF8(text);
  const room = Module._murvo_text_room(length);
  if (room) stringToUTF8(text, room, length + 1);
  return [room, length];
}

// Once the game runs: the connection opens, and the game's race shell pumps it once a tick.
export function startOnline() {
  if (!asked) return false;
  panel.hidden = false;
  // A live race has no pause; a player has their board's earthquake (the left player's key, q).
  document.querySelector("#controls [data-key='80']").hidden = true;
  if (asked.ask !== "watch") document.getElementById("controls").append(quake);
  Module.murvoOnlinePump = pump;
  Module.murvoToken = tokenOf;
  connect();
  return true;
}

const quake = document.createElement("button");
quake.type = "button";
quake.textContent = "Earthquake";
quake.hidden = true;
quake.addEventListener("click", (event) => {
  press(81);
  pressed(quake, event);
});

// What came from the connection since the last pump, in order: UP, DOWN, or a frame's text.
const UP = 1, DOWN = 2;
const came = [];
let resumed = false, keptVersion = -1;

function connect() {
  socket = new WebSocket(address);
  socket.onopen = () => came.push(UP);
  socket.onmessage = (event) => {
    if (typeof event.data === "string") came.push(event.data);
  };
  socket.onclose = () => {
    socket = null;
    if (over) return;
    came.push(DOWN);
    Module.murvoUnreached = tries + 1 >= UNREACHED_TRIES;
    setTimeout(connect, RETRY_MS[Math.min(tries++, RETRY_MS.length - 1)]);
  };
}

// The transport's part, called by the race shell once a tick: a player coming back hands the
// client its kept log first; then the connection's ups and downs and its frames go in, in their
// order, and the client's frames out while it is up; the log is kept as it changes, and what
// the race is doing is told.
function pump() {
  if (!resumed) {
    resumed = true;
    const kept = keptRace();
    if (asked.ask === "back" && !(kept && kept.log && Module._murvo_online_resume(...toGame(kept.log)))) {
      forget();
      location.reload();
      return;
    }
  }
  while (came.length) {
    const next = came.shift();
    if (next === UP) {
      tries = 0;
      Module.murvoUnreached = false;
      Module._murvo_online_connected();
    } else if (next === DOWN) Module._murvo_online_disconnected();
    else Module._murvo_online_frame_in(...toGame(next));
  }
  if (socket && socket.readyState === WebSocket.OPEN)
    for (let at = Module._murvo_online_frame_out(); at; at = Module._murvo_online_frame_out()) socket.send(UTF8ToString(at));
  const token = UTF8ToString(Module._murvo_online_new_token());
  if (token) keepPlayer(player().name, token);
  const race = JSON.parse(UTF8ToString(Module._murvo_online_state()));
  const version = Module._murvo_online_log_version();
  if (version !== keptVersion && race.seat >= 0 && race.code) {
    keptVersion = version;
    const log = UTF8ToString(Module._murvo_online_log());
    if (log) keepRace((k) => Object.assign(k, { code: race.code, log }));
  }
  tellRace(race);
  if (Module._murvo_online_finished() && !over) finish(race);
}

// The race is over, or refused for good: nothing more to keep or to send.
function finish(race) {
  over = true;
  forget();
  if (socket) socket.close();
  send.hidden = true;
  if (race.phase === REFUSED) history.replaceState(null, "", location.pathname + location.search);
}

// Each change of the page's column lays the page out again: what is already said is left be.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The client's phases (app/online.h).
const ASKING = 0, WAITING = 1, COUNTING = 2, RACING = 3, ENDED = 4, REFUSED = 5;
let wasUp = false, ended = "", standing = {};

// A line said once for each of its keys, taken away once its key no longer holds.
function stand(key, text) {
  if (standing[key] && standing[key].textContent === text) return;
  if (standing[key]) standing[key].remove();
  standing[key] = text ? say(text) : null;
}

// What the race is doing now, in words: the line that stands for its phase, how many watch,
// the link to send while it waits, an opponent away or gone, the result, a refusal.
function tellRace(race) {
  const [a, b] = race.names.map((name, s) => name || (s ? "the second player" : "the first player"));
  const watching = race.seat < 0;
  const who = (s) => (s ? b : a);
  const lines = {
    [ASKING]: watching ? "Finding the race…" : asked.ask === "open" ? "Opening a race on the board…" : "Joining the race…",
    // Only the opener (seat 0) sends the link; one who joined waits a moment for the start.
    [WAITING]: watching ? `Watching: ${a} waits for someone to race.` : race.seat === 0 ? "Waiting for someone to race: send them this link." : "Waiting for the race to start.",
    [COUNTING]: `${a} against ${b}: ${race.countdown || 1}…`,
    [RACING]: watching ? `Watching ${a} race ${b}.` : `${a} against ${b}: race!`,
    [ENDED]: watching ? `Watched ${a} race ${b}.` : `${a} against ${b}: the race is over.`,
    [REFUSED]: "No race.",
  };
  setText(status, lines[race.phase] || "");
  setText(watchers, race.spectators > 0 && race.phase !== REFUSED ? (race.spectators === 1 ? "1 watching" : `${race.spectators} watching`) : "");
  const showLink = race.phase === WAITING && race.seat === 0 && race.code;
  if (showLink && linkText.textContent === "") {
    const [room, length] = toGame(location.origin + location.pathname + location.search);
    linkText.textContent = UTF8ToString(Module._murvo_online_link(room, length));
    history.replaceState(null, "", `${location.pathname}${location.search}#race=${race.code}`);
  }
  if (race.code && !watching && location.hash !== `#race=${race.code}` && race.phase !== REFUSED)
    history.replaceState(null, "", `${location.pathname}${location.search}#race=${race.code}`);
  if (send.hidden === Boolean(showLink)) send.hidden = !showLink;
  // The player's own earthquake, while their board is in play.
  const quakes = race.seat >= 0 && (race.phase === COUNTING || race.phase === RACING) && !race.over[race.seat];
  if (quake.hidden === quakes) quake.hidden = !quakes;
  const ending = race.phase === ENDED ? race.result : race.phase === REFUSED ? race.refusal || "The board refused the race." : "";
  wasUp = wasUp || race.connected;
  stand("down", !race.connected && !ending && wasUp ? "The connection to the board dropped: the race goes on while the page tries again." : "");
  for (const s of [0, 1]) {
    if (s === race.seat) continue;
    stand(`away${s}`, race.away[s] > 0 && !race.left[s] ? `${who(s)} dropped out: ${race.away[s]} s to come back.` : "");
    stand(`left${s}`, race.left[s] ? `${who(s)} left the race.` : "");
  }
  if (race.strayed >= 0)
    stand("strayed", `${race.strayed === race.seat ? "Your" : who(race.strayed) + "'s"} board went another way than the board's own play: the board's play decides.`);
  if (ending && ending !== ended) say(ending, "ended");
  ended = ending || ended;
}

copy.addEventListener("click", (event) => {
  pressed(copy, event);
  getSelection().selectAllChildren(linkText);
  const copied = () => say("The link is copied: send it to the one you race."),
    refused = () => say("The browser would not copy it: select the link and copy it.");
  if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(linkText.textContent).then(copied, refused);
  else refused();
});

// Typing a name is not playing: its keys stay out of the game.
for (const type of ["keydown", "keyup", "keypress"]) nameField.addEventListener(type, (event) => event.stopPropagation());

// A reload or a page left keeps the time it went, so a return within 20 s comes back.
window.addEventListener("pagehide", () => {
  if (asked && !over && keptRace()) keepRace(() => {});
});
