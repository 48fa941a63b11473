// The music's volume as the page shows it: Mute is a toggle, pressed while the music is
// silent, and pressed again gives back the volume the music had before.
import { pressed } from "./controls.js";

const mute = document.getElementById("mute");
const LOUDNESS = 64;  // the game's own volume at first
let before = LOUDNESS;

// The music's volume as it is, or -1 before the game runs.
const volume = () => (window.Module && Module._murvo_music_volume ? Module._murvo_music_volume() : -1);

// Asks the game to set the volume and keep it, as the volume keys do; the game takes it in its
// own loop, woken for it.
function ask(to) {
  Module.murvoVolume = to;
  if (SDL.murvoWake) SDL.murvoWake();
}

// Shows the volume as it is now, whichever key or button set it.
export function showVolume() {
  const now = volume();
  if (now < 0) return;
  if (now > 0) before = now;
  mute.setAttribute("aria-pressed", String(now === 0));
}

mute.addEventListener("click", (event) => {
  const now = volume();
  if (now < 0) return;
  ask(now > 0 ? 0 : before);
  mute.setAttribute("aria-pressed", String(now > 0));
  pressed(mute, event);
});
