// What comes over the network after the page: a first picture at once, the game's help screen,
// drawn while the game itself is still on its way; a touch screen's own pictures; and the
// sounds and the music, fetched whole after the game's first frame into the game's files and
// decoded into the audio entries the game already holds. The message line says what is still
// coming.
import { COMING, DATA } from "./build.js";
import { say, standing } from "./said.js";

const canvas = document.getElementById("canvas");
// The emulation draws into this same context: one drawn apart from the page's own paint cycle
// costs the page's thread a third less a frame, for the same pixels.
const context = canvas.getContext("2d", { desynchronized: true });
const loading = standing("Loading the game\u2026");
const sounds = standing("The sounds are still coming\u2026");
const waiting = new Map(COMING.map((file) => [DATA + file, file]));
let drawn = false;

loading.show();
const first = new Image();
first.onload = () => {
  if (!drawn) context.drawImage(first, 0, 0);
};
// On a touch screen the game's own help picture is the one that speaks of taps.
const touch = window.matchMedia("(pointer: coarse)").matches;
first.src = touch ? "help-touch.png" : "help.png";

// On a touch screen, the game's help picture and sheet that speak of taps and the page's
// buttons, fetched into the game's data before it runs (app/web.cpp uses them where they are).
export function stageTouchPictures() {
  if (!touch) return;
  for (const name of ["help-touch.png", "game-touch.png"]) FS.createPreloadedFile(DATA + "img", name, name, true, false);
}

// The game has drawn its own first frame.
export function gameDrawn() {
  drawn = true;
  loading.done();
}

// Whether the game's file of that name comes after the first frame.
export function isComing(name) {
  return waiting.has(name);
}

// Fetches the file of that name into the game's files and its audio entry, then plays what
// waited for it.
export function fetchSound(name, webAudio) {
  sounds.show();
  fetch("sounds/" + waiting.get(name)).then((response) => {
    if (!response.ok) throw new Error(response.status + " " + response.statusText);
    return response.arrayBuffer();
  }).then((bytes) => {
    FS.writeFile(name, new Uint8Array(bytes));
    return SDL.audioContext.decodeAudioData(bytes);
  }).then((decoded) => {
    webAudio.decodedBuffer = decoded;
    delete webAudio.murvoComing;
    const waitingToPlay = webAudio.onDecodeComplete;
    webAudio.onDecodeComplete = undefined;
    waitingToPlay.forEach((play) => play());
  }).catch((why) => {
    say("Error loading wav: Couldn't fetch " + name + ": " + why.message, "ended");
  }).then(() => {
    waiting.delete(name);
    if (waiting.size === 0) sounds.done();
  });
}
