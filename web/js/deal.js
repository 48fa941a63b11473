// Which deal the next new game deals: the clock's, fresh every game, as it always was; or a
// seeded one, the same for everyone: today's deal (by the UTC date), from its button or
// from "#daily" in the page's address. In a seeded deal s deals the same seed again; the New
// game button leaves for a fresh deal. The message line says which deal is in play.
import { press, pressed } from "./controls.js";
import { touch } from "./fit.js";
import { say } from "./said.js";
import { fragment } from "./visit.js";
import { leaveWatch } from "./watch.js";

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
  if (when === "ready")
    tell(`Ready to play ${name}: ${touch.matches ? "tap Today's deal" : "press s or Today's deal"}.`);
  else if (when === "playing") tell(`Playing ${name}.`);
  else if (touch.matches) tell(`Played ${name}.`);
  else tell(`${capital(name)}: s plays it again, New game deals a fresh one.`);
}

// A game has begun or has ended.
export function dealInPlay(playing) {
  tellDeal(playing ? "playing" : "over");
}

// Before the game starts: "#daily" makes today's deal the one the first game deals.
export function startDeal() {
  if (!fragment.has("daily")) return;
  Module._murvo_deal_today();
  tellDeal("ready");
}

// Whether the game is there to be asked.
const running = () => window.Module && Module._murvo_deal_name;

// Leaves a replay being watched, then deals: `seeded` today's deal, else the clock's.
function dealNow(seeded) {
  leaveWatch();
  if (seeded) Module._murvo_deal_today();
  else Module._murvo_deal_clear();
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
