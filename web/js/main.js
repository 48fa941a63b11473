// The page's start: the settings the emulation reads before the game runs, and the game's
// calls into the page, each handed to the module that owns it.
import { fetchSound, gameDrawn, isComing, stageTouchPictures } from "./arrival.js";
import { showInPlay as showButtons } from "./controls.js";
import { dealInPlay, startDeal } from "./deal.js";
import { fit } from "./fit.js";
import "./install.js";
import { freshen, keptLine, mountKept, onKept, save } from "./kept.js";
import { onEscape } from "./keys.js";
import { showVolume } from "./music.js";
import "./name.js";
import { stageOnline, startOnline } from "./online.js";
import { raceArguments, raceInPlay, startRaceLink } from "./race.js";
import { onSaid, say } from "./said.js";
import { closeScores, showInPlay as showList, showScores } from "./scores.js";
import { offerShare, shareInPlay } from "./share.js";
import "./sight.js";
import { gameArguments, stageVisit } from "./visit.js";
import { startWatch, watchEnded, watchInPlay } from "./watch.js";
import { offerPost, worldInPlay } from "./world.js";

onSaid(fit);
onKept(() => {
  showScores();
  showVolume();
});
onEscape(closeScores);
fit();
const visit = gameArguments();

let begun = 0;  // games begun, to tell a game's end from a later one's
window.Module = {
  canvas: document.getElementById("canvas"),
  arguments: visit.length ? visit : raceArguments(),
  murvoSave: save,
  murvoComing: isComing,
  murvoFetch: fetchSound,
  murvoDrawn() {
    // The emulation's unload listener only runs the loop once more, and keeps the page from
    // the browser's back-and-forward cache.
    window.removeEventListener("unload", SDL.receiveEvent);
    gameDrawn();
    showVolume();
    fit();
  },
  murvoInPlay(playing) {
    if (playing) {
      begun++;
      freshen();
    }
    showList(playing);
    showButtons(playing);
    shareInPlay(playing);
    watchInPlay(playing);
    dealInPlay(playing);
    worldInPlay(playing);
    fit();
  },
  murvoRaceInPlay(playing) {
    if (playing) begun++;
    raceInPlay(playing);
    shareInPlay(playing);
    fit();
  },
  // A daily game goes to the world's table first, where it can, so that the link shared is
  // already its player's; a game begun meanwhile leaves the line of the one before.
  murvoShared(line) {
    const game = begun;
    offerPost(line).then(() => game === begun && offerShare(line));
  },
  murvoWatchEnded: watchEnded,
  // The music and the sounds play through Web Audio, which the first key or click lets
  // start; a music element refused before then would never start again.
  noAudioDecoding: true,
  preRun: [() => {
    // Chrome's codes for minus and equals, so that the volume keys arrive as '-' and '='.
    SDL.keyCodes[189] = 45;
    SDL.keyCodes[187] = 61;
    mountKept();
    stageVisit();
    stageOnline();
    stageTouchPictures();
  }],
  // Once the game is loaded and before it starts: a live race, a race's link or a game's to
  // watch, else the deal asked for.
  onRuntimeInitialized() {
    if (startOnline()) return;
    if (!startRaceLink() && !startWatch()) startDeal();
  },
  // A live race's link to watch it again holds both games, thousands of characters: it stands
  // on one line, cut short to the eye, and is selected and copied whole.
  print(text) {
    console.log(text);
    say(keptLine(text), text.startsWith("Watch it again: ") ? "link" : undefined);
  },
  printErr(text) {
    console.error(text);
    say(text);
  },
  onGameEnded() {
    say("The game has ended. Reload the page to play again.", "ended");
  },
  onAbort(what) {
    say("The game could not go on: " + what, "ended");
  },
};
