// The keys the page keeps from the game. Escape: in a browser there is nothing to quit to, so
// it pauses a game in play and closes what is open over the board. Tab, and Enter and Space on
// a focused control, work the page as they work any page: the emulation would swallow them.
import { press } from "./controls.js";
import { gameState, ST_RUNNING } from "./game.js";

const ESCAPE = 27, TAB = 9, ENTER = 13, SPACE = 32;
let closing = () => false;

// Calls `close` on Escape first: true when it closed something, which is then all Escape does.
export function onEscape(close) {
  closing = close;
}

const onControl = () => {
  const focused = document.activeElement;
  return focused && focused !== document.body && focused.matches("button, input, a, [tabindex]:not([tabindex='-1'])");
};

function keep(event) {
  const code = event.keyCode;
  if (code === ESCAPE) {
    event.stopImmediatePropagation();
    event.preventDefault();
    if (event.type === "keydown" && !event.repeat && !closing() && gameState() === ST_RUNNING) press(80);
  } else if (code === TAB || ((code === ENTER || code === SPACE) && onControl())) {
    event.stopImmediatePropagation();
  }
}
for (const type of ["keydown", "keyup", "keypress"]) window.addEventListener(type, keep, true);
