// Sharing a finished seeded game: the game prints its line ("murvo, today's deal 2027-01-01:
// 245 points. Watch it: LINK", the link this page's address with the game in its fragment)
// and the page offers to share it, through the browser's own sharing where it has one (a
// phone's), else by copying it to the clipboard.
import { pressed } from "./controls.js";
import { say } from "./said.js";

const share = document.getElementById("share");
let shared = "";

// The game has printed the line to share a game that has just ended, which the message line
// shows on one line, its link cut short to the eye: all of it is shared.
export function offerShare(line) {
  shared = line;
  share.hidden = false;
  const shown = [...document.querySelectorAll("#said p")].reverse().find((p) => p.textContent === line);
  if (shown) shown.classList.add("share");
}

// A new game leaves the line of the game before it.
export function shareInPlay(playing) {
  if (playing) share.hidden = true;
}

share.addEventListener("click", (event) => {
  pressed(share, event);
  const line = shared;
  if (navigator.share) {
    // A share the player called off is no failure.
    navigator.share({ text: line }).catch((why) => {
      if (why.name !== "AbortError") say("The browser could not share it: " + why.message);
    });
  } else if (navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(line).then(() => say("The line is copied: paste it where you like."),
      () => say("The browser would not copy it: select the line and copy it."));
  } else {
    say("This browser can neither share nor copy: select the line and copy it.");
  }
});
