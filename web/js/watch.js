// Watching a game sent as a link: the page's address with "#r=" and the game packed after it.
// The link is handed to the game before it starts, which then plays it from its start at its
// own pace instead of the help screen; a link that holds no game leaves the help screen and
// says so. At its end: watch it again, or play its deal, which the page's address then names.
import { press, pressed } from "./controls.js";
import { say } from "./said.js";
import { fragment } from "./visit.js";

// The deal module names the deal played in the page's address; set by it (it needs this one).
let named = () => {};
export function onDealPlayed(then) {
  named = then;
}

const again = document.getElementById("watch-again");
const play = document.getElementById("play-deal");
const NEW_GAME = 83;
// The longest link the game reads; anything longer is refused whole, so no more is handed over.
const LINK_MAX = 64 * 1024;

function offer(seeded) {
  again.hidden = false;
  play.hidden = !seeded;
}

// Before the game starts: the link in the page's address, if there is one and no replay file
// is to be watched instead; true when it holds a game, which then plays.
export function startWatch() {
  if (!fragment.has("r") || Module.arguments.includes("--replay")) return false;
  const text = "r=" + fragment.get("r").slice(0, LINK_MAX + 1);
  const length = lengthBytesUTF8(text);
  const room = Module._murvo_text_room(length);
  if (room) stringToUTF8(text, room, length + 1);
  if (room && Module._murvo_watch_link(length)) return true;
  console.warn("murvo: the link was refused: " + UTF8ToString(Module._murvo_link_why()));
  say("This link does not hold a murvo game.", "ended");
  return false;
}

// The replay has played to its end (a seeded game's may be played as a deal).
export function watchEnded(seeded) {
  offer(seeded);
}

// Leaves the replay being watched, for a game of the player's own.
export function leaveWatch() {
  Module._murvo_watch_leave();
  again.hidden = play.hidden = true;
}

// Watched again: the line of its end goes until it ends again; its deal stays offered.
again.addEventListener("click", (event) => {
  again.hidden = true;
  for (const line of document.querySelectorAll("#said p")) if (line.textContent.startsWith("The replay has ended")) line.remove();
  Module._murvo_watch_again();
  pressed(again, event);
});

// A game of the player's own has begun: nothing watched is offered any more.
export function watchInPlay(playing) {
  if (playing) again.hidden = play.hidden = true;
}

// A seed's deal the address asked for, ready: offered as a watched game's deal is.
export function offerDeal() {
  play.hidden = false;
}

play.addEventListener("click", (event) => {
  again.hidden = play.hidden = true;
  if (Module._murvo_play_watched()) {
    named();
    press(NEW_GAME);
  } else if (UTF8ToString(Module._murvo_deal_name())) {
    press(NEW_GAME);
  }
  pressed(play, event);
});
