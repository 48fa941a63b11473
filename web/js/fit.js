// The fit: the largest whole number of the screen's own pixels per game pixel, down to one, at
// which the page's one layout (style.css) holds the board and all beside or under it on the
// screen; the board put on whole screen pixels, so that each game pixel is a square of them,
// none blurred; and the room for the scores beside it, none where the board would be smaller
// for them. It sizes and lays out nothing else: the stylesheet decides where things go.
// Where nothing fits even at one, the page scrolls.
const canvas = document.getElementById("canvas");
const side = document.getElementById("side");
const said = document.getElementById("said");
export const touch = window.matchMedia("(pointer: coarse)");
let frameWidth = 195;  // the game's frame: a board, or a race's two and the strip between them

// Lays the page out again for a frame that many game pixels wide.
export function fitFrame(width) {
  frameWidth = width;
  return fit();
}

// The message lines keep room for the newest of them, whole, and show it.
function showNewest() {
  const newest = said.lastElementChild;
  said.style.setProperty("--newest", newest ? `${newest.offsetHeight}px` : "0px");
  said.scrollTop = said.scrollHeight;
}

// Whether the page at `pixels` screen pixels a game pixel has nothing off the screen.
function fits(pixels, dpr) {
  const root = document.documentElement;
  root.style.setProperty("--scale", pixels / dpr);
  showNewest();
  const page = document.scrollingElement;
  return page.scrollWidth <= root.clientWidth && page.scrollHeight <= root.clientHeight;
}

// Lays the page out again; set as a style of the page, since the emulation clears the
// canvas's own width and height. Gives the CSS pixels a game pixel has, or 0 where nothing fits.
export function fit() {
  const dpr = window.devicePixelRatio || 1;
  const root = document.documentElement;
  canvas.style.left = canvas.style.top = "0px";
  const most = Math.max(1, Math.floor(Math.min(root.clientWidth / frameWidth, root.clientHeight / 515, 8) * dpr));
  const largest = () => {
    let pixels = most;
    while (pixels > 1 && !fits(pixels, dpr)) pixels--;
    return pixels;
  };
  // The scores beside the board give way to it: where the board is larger without them, they
  // have no room (the Scores button still shows them over it).
  const room = (none) => {
    for (const [name, value] of [["--kept-room", "0"], ["--kept-seen", "hidden"]])
      if (none) root.style.setProperty(name, value);
      else root.style.removeProperty(name);
  };
  room(false);
  const beside = largest();
  room(true);
  const alone = largest();
  room(alone > beside);
  const best = Math.max(alone, beside);
  const fitted = fits(best, dpr);

  // Centring may leave the board on a fraction of a screen pixel: nudged onto a whole one.
  // A shift of the layout itself (a transform would be drawn between pixels).
  const at = canvas.getBoundingClientRect();
  const nudge = (v) => (Math.round(v * dpr) - v * dpr) / dpr;
  canvas.style.left = `${nudge(at.left + window.scrollX)}px`;
  canvas.style.top = `${nudge(at.top + window.scrollY)}px`;
  return fitted ? best / dpr : 0;
}

window.addEventListener("resize", fit);
touch.addEventListener("change", fit);
// What shows beside the board changes what room is left for it: a line said, an offer shown.
new MutationObserver(fit).observe(side, { subtree: true, childList: true, attributes: true, attributeFilter: ["hidden"] });
