// Which deal the next new game deals: the clock's, fresh every game, as it always was; or a
// seeded one, the same for everyone: today's deal (by the UTC date), from its button or
// from "#daily" in the page's address, or a seed's, from "#seed=N". In a seeded deal s deals
// the same seed again; the New game button, or n, leaves for a fresh deal. The message line
// says which deal is in play, and the page's address names it, so that a reload deals it again.
import { press, pressed } from "./controls.js";
import { touch } from "./fit.js";
import { online } from "./online.js";
import { say } from "./said.js";
import { fragment } from "./visit.js";
import { leaveWatch, offerDeal, onDealPlayed } from "./watch.js";

const controls = document.getElementById("controls");
const newGame = controls.querySelector("[data-key='83']");
const today = document.getElementById("today");
const offers = document.getElementById("offers");
const NEW_GAME = 83;

// On a touch screen the button stands beside New game; elsewhere, where the keys do the rest,
// it is in sight under the board.
function place() {
  if (touch.matches) newGame.after(today);
  else offers.prepend(today);
}
place();
touch.addEventListener("change", place);

// The deal's name as the game gives it ("today's deal, 2027-01-01"), or "" for the clock's.
const dealName = () => UTF8ToString(Module._murvo_deal_name());
const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// The one line that tells the deal, said again below the others whenever it changes.
let line = null;
function tell(text) {
  if (line) line.remove();
  line = text ? say(text) : null;
}

// Before a game, during one, and after one: what the line says of a seeded deal.
function tellDeal(when) {
  const name = dealName();
  if (!name) return tell("");
  if (when === "ready") {
    const button = fragment.has("daily") ? "Today's deal" : "Play this deal";
    tell(`Ready to play ${name}: ${touch.matches ? "tap " + button : "press s or " + button}.`);
  }
  else if (when === "playing") tell(`Playing ${name}.`);
  else if (touch.matches) tell(`Played ${name}.`);
  else tell(`${capital(name)}: s plays it again, n deals a fresh one.`);
}

// The address names the deal the next game deals ("#daily", "#seed=N", or nothing for the
// clock's), in place of what it held: a reload deals it again, never a game watched before.
export function nameDeal() {
  const fragment = UTF8ToString(Module._murvo_deal_fragment());
  history.replaceState(history.state, "", location.pathname + location.search + (fragment ? "#" + fragment : ""));
}
onDealPlayed(nameDeal);

// A game has begun or has ended.
export function dealInPlay(playing) {
  tellDeal(playing ? "playing" : "over");
}

// Before the game starts: "#daily" makes today's deal the one the first game deals, and
// "#seed=N" the deal of seed N (0 to 4294967295).
export function startDeal() {
  const seed = fragment.get("seed");
  if (fragment.has("daily")) Module._murvo_deal_today();
  else if (seed !== null && /^\d{1,10}$/.test(seed) && Number(seed) <= 0xffffffff) {
    Module._murvo_deal_seed(Number(seed) >>> 0);
    offerDeal();
  } else return;
  tellDeal("ready");
}

// Whether the game is there to be asked.
const running = () => window.Module && Module._murvo_deal_name;

// Leaves a replay being watched, then deals: `seeded` today's deal, else the clock's.
function dealNow(seeded) {
  leaveWatch();
  if (seeded) Module._murvo_deal_today();
  else Module._murvo_deal_clear();
  nameDeal();
}

today.addEventListener("click", (event) => {
  if (!running()) return;
  dealNow(true);
  press(NEW_GAME);
  pressed(today, event);
});

// New game's own press deals the clock's deal: caught on the way down, before the game can
// take that press.
controls.addEventListener("click", (event) => {
  if (event.target !== newGame || !running()) return;
  dealNow(false);
  tell("");
}, true);

// With a keyboard, n is New game's press: a fresh deal, whatever deal was in play. Keys typed
// into a field (the name to post under) are the field's. A live race is dealt by the board.
const FRESH = "n";
document.addEventListener("keydown", (event) => {
  if (event.key !== FRESH || event.repeat || event.ctrlKey || event.altKey || event.metaKey || !running() || online()) return;
  if (event.target instanceof Element && event.target.closest("input, textarea")) return;
  dealNow(false);
  tell("");
  press(NEW_GAME);
});
