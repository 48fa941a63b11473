// A race in the page: two players on one deal, each on a board of their own, side by side in the
// one canvas with the strip between them: the game's own race, asked for on its command line.
// "#race" races a fresh deal (its seed then put in the address, which races it again),
// "#race=42" the deal of seed 42 and "#race=daily" today's deal; the Race button opens a fresh
// one. The keys split as on the desktop, the first pad drives the left board and the second the
// right, and on a touch screen each board takes the touches that land on it. A race's link
// ("#r=") plays both boards. Where the two boards do not fit at a CSS pixel a game pixel at
// least, the page says so and plays the game for one.
import { pressed } from "./controls.js";
import { fit, fitFrame, touch } from "./fit.js";
import { askOnline, onlineAsked } from "./online.js";
import { say } from "./said.js";
import { fragment } from "./visit.js";
import { boardAddress } from "./world.js";

const RACE_W = 420, BOARD_W = 195, RIGHT_X = 225;  // the race's frame, a board, where the right one begins
const SEED_MOST = 4294967295;
// The longest link the game reads; anything longer is refused whole, so no more is handed over.
const LINK_MAX = 64 * 1024;
const board = document.getElementById("board");
const canvas = document.getElementById("canvas");
const kept = document.getElementById("kept");
const opener = document.getElementById("race-open");
const openerOnline = document.getElementById("race-online");
const alone = document.getElementById("race-alone");
// The race's own buttons, put among the page's only in a race: each presses its key (the right
// player's quake is the right-hand Shift).
const raceKeys = [["New race", 78, 0], ["Left quake", 81, 0], ["Right quake", 16, 2]].map(([name, code, location]) => {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = name;
  button.dataset.raceKey = code;
  button.hidden = true;
  button.addEventListener("click", (event) => {
    press(code, location);
    pressed(button, event);
  });
  return button;
});
const newRace = raceKeys[0];
// What the game for one has and a race has not: its new game (s is the left player's down), its
// earthquake, its scores and its deal.
const solo = () => ["#controls [data-key='83']", "#controls [data-key='69']", "#show-scores", "#today"]
  .map((selector) => document.querySelector(selector));

let racing = false;   // this visit plays a race, or a race's link
let watched = false;  // ... a race's link
let inPlay = false;   // a race is being played now
let ready = null;     // the line that says how to start
let live = false;     // ... a live race through the board

const TOO_SMALL = "A race's two boards side by side do not fit on this screen: here is the game for one.";
const TOO_SMALL_LINK = "A race's two boards side by side do not fit on this screen: open its link on a larger one. Here is the game for one.";
const SHRUNK = "The screen is now too small for the race's two boards: Play alone leaves the race for the game for one.";

// The page as a race's, or as the game for one's again.
function show(race) {
  racing = race;
  document.body.classList.toggle("race", race);
  kept.hidden = race;
  for (const button of solo()) button.hidden = race;
  for (const button of raceKeys) {
    button.hidden = !race;
    if (race && !button.isConnected) document.getElementById("controls").append(button);
    if (!race) button.remove();
  }
  opener.hidden = openerOnline.hidden = race;
  alone.hidden = !race;
  return fitFrame(race ? RACE_W : BOARD_W);
}

// Whether the race's page has a CSS pixel a game pixel at least on this screen, or more: less
// would make a board's cells too small to tap, and its strip's text too small to read.
const fitsNow = () => fit() >= 1;

// Whether a race would fit on this screen; the page is left as it was.
function wouldFit() {
  const touched = [kept, opener, openerOnline, alone, ...solo(), ...raceKeys];
  const was = touched.map((e) => e.hidden);
  const fits = show(true) >= 1;
  show(false);
  touched.forEach((e, i) => (e.hidden = was[i]));
  fitFrame(BOARD_W);
  return fits;
}

// The seed the fragment's race asks for: a number, "daily", or a fresh one.
function askedDeal() {
  const asked = fragment.get("race");
  if (asked === "daily") return { args: ["--daily"], name: "today's deal" };
  const seed = /^\d{1,10}$/.test(asked || "") && Number(asked) <= SEED_MOST ? Number(asked)
    : crypto.getRandomValues(new Uint32Array(1))[0];
  // The address names the deal, so that it races the same deal again.
  history.replaceState(null, "", `${location.pathname}${location.search}#race=${seed}`);
  return { args: ["--seed", String(seed)], name: `deal ${seed}` };
}

// The game's command line for a race asked for in the address, where it fits; else none.
export function raceArguments() {
  if (!fragment.has("race") || fragment.has("r")) return [];
  if (onlineAsked()) return raceOnline();
  if (!wouldFit()) {
    history.replaceState(null, "", location.pathname + location.search);
    say(TOO_SMALL, "ended");
    offerRace();
    return [];
  }
  const deal = askedDeal();
  show(true);
  document.title = `murvo race, ${deal.name}`;
  ready = say(`Ready to race ${deal.name}: ${touch.matches ? "tap New race" : "press n"}.`);
  newRace.classList.add("wanted");
  return ["--race", ...deal.args];
}

// A live race asked for ("#race=online" or "#race=CODE"), where two boards fit: the race's
// frame, with none of the local race's keys, the game's command line left to the live race.
function raceOnline() {
  if (!wouldFit()) {
    // The address keeps a race's link, to be opened where it fits.
    if (fragment.get("race") === "online") history.replaceState(null, "", location.pathname + location.search);
    say(fragment.get("race") === "online" ? TOO_SMALL : TOO_SMALL_LINK, "ended");
    offerRace();
    return [];
  }
  show(true);
  // The game starts only once the board has said what the race is: its frame is the race's
  // from now on, as the game will make it.
  canvas.width = RACE_W;
  live = true;
  for (const button of raceKeys) button.hidden = true;
  document.title = "murvo race online";
  askOnline(() => {
    live = false;
    canvas.width = BOARD_W;
    show(false);
    offerRace();
  });
  return [];
}

// Once the game is loaded and before it starts: a race's link in the address is handed to the
// game, which plays it with both boards; true when it is one.
export function startRaceLink() {
  if (!fragment.has("r") || Module.arguments.length) return false;
  const text = "r=" + fragment.get("r").slice(0, LINK_MAX + 1);
  const length = lengthBytesUTF8(text);
  const room = Module._murvo_text_room(length);
  if (!room) return false;
  stringToUTF8(text, room, length + 1);
  if (!Module._murvo_race_link(room, length)) return false;
  Module.arguments.push("--replay", text);
  watched = true;
  show(true);
  // A race played back takes no player's keys.
  for (const button of raceKeys) button.hidden = true;
  document.title = "murvo race";
  return true;
}

// A race has begun, or has ended.
export function raceInPlay(playing) {
  inPlay = playing && !watched;
  if (ready) ready.remove();
  ready = null;
  newRace.classList.toggle("wanted", !playing && !watched && !live);
}

// A key pressed and let go on the page, as the emulation reads the keyboard; `location` tells a
// right-hand Shift or Ctrl from a left one.
function press(code, location) {
  for (const type of ["keydown", "keyup"]) {
    const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, location });
    Object.defineProperty(event, "keyCode", { value: code });
    Object.defineProperty(event, "which", { value: code });
    document.dispatchEvent(event);
  }
}


for (const [button, hash] of [[opener, "race"], [openerOnline, "race=online"]])
  button.addEventListener("click", (event) => {
    pressed(button, event);
    if (wouldFit()) location.hash = hash;
    else say(TOO_SMALL.replace(/: here is .*/, ": the game for one is the one to play here."), "ended");
  });

alone.addEventListener("click", () => {
  inPlay = false;
  location.assign(location.pathname + location.search);
});

// The Race button is offered only where a race fits; Race online, only where the site names
// a board to race through as well.
let boardNamed = false;
function offerRace() {
  opener.hidden = !wouldFit();
  openerOnline.hidden = opener.hidden || !boardNamed;
  fit();
}
boardAddress().then((board) => {
  boardNamed = board !== null;
  if (!racing) offerRace();
});
if (!fragment.has("race") && !fragment.has("r")) offerRace();

// Screen turned, window made smaller: where the race no longer fits, the page says so once.
let shrunk = null;
window.addEventListener("resize", () => {
  if (!racing) return offerRace();
  if (watched) return;
  const fits = fitsNow();
  if (!fits && !shrunk) shrunk = say(SHRUNK, "ended");
  if (fits && shrunk) {
    shrunk.remove();
    shrunk = null;
  }
});

// Two players' keys pressed across each other may make a browser's own shortcut (a Ctrl held
// with the left player's w closes the tab, which is why no player's key is a Ctrl): while a race
// is played, the page asks before it goes. A live race has one player a page, and a reload
// comes back to it.
window.addEventListener("beforeunload", (event) => {
  if (!racing || !inPlay || live) return;
  event.preventDefault();
  event.returnValue = "";
});

// Each board takes the touches that land on it, several at once: each touch is handed to the
// game as the mouse (a press where it lands, a move as it moves, kept within the board it landed
// on), which the emulation would do for one touch at a time, and for the first only.
const owners = new Map();  // a touch's identifier: the board it landed on

function asMouse(type, at, owner) {
  const box = canvas.getBoundingClientRect();
  let x = ((at.clientX - box.left) * RACE_W) / box.width;
  if (owner >= 0) {
    const from = owner ? RIGHT_X : 0;
    x = Math.min(Math.max(x, from), from + BOARD_W - 1);
  }
  SDL.events.push({ type, button: 0, pageX: box.left + window.scrollX + (x * box.width) / RACE_W, pageY: at.pageY });
}

function onTouch(event) {
  if (!racing || watched || !window.SDL || !SDL.events) return;
  event.stopPropagation();
  event.preventDefault();
  const box = canvas.getBoundingClientRect();
  for (const at of event.changedTouches) {
    if (event.type === "touchstart") {
      const x = ((at.clientX - box.left) * RACE_W) / box.width;
      const owner = x >= 0 && x < BOARD_W ? 0 : x >= RIGHT_X && x < RACE_W ? 1 : -1;
      owners.set(at.identifier, owner);
      if (owner >= 0) asMouse("mousedown", at, owner);
    } else if (event.type === "touchmove") {
      const owner = owners.has(at.identifier) ? owners.get(at.identifier) : -1;
      if (owner >= 0) asMouse("mousemove", at, owner);
    } else {
      if (owners.get(at.identifier) >= 0) asMouse("mouseup", at, owners.get(at.identifier));
      owners.delete(at.identifier);
    }
  }
}
for (const type of ["touchstart", "touchmove", "touchend", "touchcancel"]) board.addEventListener(type, onTouch, { capture: true, passive: false });
