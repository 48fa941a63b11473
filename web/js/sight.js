// Sound and sight: sound starts on the first key, click or tap the browser counts as the
// player's, and a page out of sight pauses a game in play and is silent till it is back.
import { press } from "./controls.js";
import { gameState, ST_RUNNING } from "./game.js";
import { online } from "./online.js";

const audio = () => window.SDL && SDL.audioContext;

// Every such press tries, while the sound is not yet running and the page is in sight.
function wakeSound() {
  const sound = audio();
  if (sound && sound.state !== "running" && !document.hidden) sound.resume();
}
for (const type of ["keydown", "click", "touchend", "pointerup"]) document.addEventListener(type, wakeSound, true);

// Paused as p would pause it; back in sight, the game waits, paused, for the player. A live race
// has no pause: it goes on, silent.
let silenced = false;
document.addEventListener("visibilitychange", () => {
  const sound = audio();
  if (document.hidden) {
    if (gameState() === ST_RUNNING && !online()) press(80);
    if (sound && sound.state === "running") {
      sound.suspend();
      silenced = true;
    }
  } else if (silenced) {
    silenced = false;
    if (sound) sound.resume();
  }
});
