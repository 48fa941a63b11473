// The fit: the largest whole number of the screen's own pixels per game pixel, down to one, at
// which the board, the buttons and the message line all fit, the buttons under the board or,
// on a touch screen, beside it; the board put on whole screen pixels, so that each game pixel
// is a square of them, none blurred. Where nothing fits even at one, the page scrolls.
const canvas = document.getElementById("canvas");
const side = document.getElementById("side");
const kept = document.getElementById("kept");
export const touch = window.matchMedia("(pointer: coarse)");
let frameWidth = 195;  // the game's frame: a board, or a race's two and the strip between them

// Lays the page out again for a frame that many game pixels wide.
export function fitFrame(width) {
  frameWidth = width;
  return fit();
}

// Whether the board at `pixels` screen pixels a game pixel fits in that layout.
function fits(layout, pixels, dpr) {
  document.body.classList.toggle("landscape", layout === "landscape");
  const width = document.documentElement.clientWidth, height = document.documentElement.clientHeight;
  const sideW = side.offsetWidth, sideH = side.offsetHeight + 8;
  const w = frameWidth * pixels / dpr, h = 515 * pixels / dpr;
  return layout === "portrait" ? w <= width && sideW <= width && h + sideH + 8 <= height
                               : w + 12 + sideW <= width && h + 8 <= height && sideH <= height;
}

// Lays the page out again; set as a style of the page, since the emulation clears the
// canvas's own width and height. Gives the CSS pixels a game pixel has, or 0 where nothing fits.
export function fit() {
  const dpr = window.devicePixelRatio || 1;
  document.body.classList.toggle("touch", touch.matches);
  const layouts = touch.matches ? ["portrait", "landscape"] : ["portrait"];
  let best = null;
  for (let pixels = Math.max(1, Math.floor(8 * dpr)); pixels >= 1 && !best; pixels--)
    for (const layout of layouts) if (!best && fits(layout, pixels, dpr)) best = { pixels, layout };
  // Nothing fits: one screen pixel a game pixel, the buttons along the screen's longer side.
  const screen = document.documentElement;
  const fitted = best !== null;
  if (!best) best = { pixels: 1, layout: layouts.length > 1 && screen.clientWidth > screen.clientHeight ? "landscape" : "portrait" };
  document.body.classList.toggle("landscape", best.layout === "landscape");
  document.documentElement.style.setProperty("--scale", best.pixels / dpr);

  // The scores go beside the board only where there is room for them, measured there.
  const over = document.body.classList.contains("scores-open");
  document.body.classList.remove("scores-open");
  kept.classList.remove("cramped");
  kept.classList.toggle("cramped", kept.getBoundingClientRect().right > document.documentElement.clientWidth);
  document.body.classList.toggle("scores-open", over);

  // Centring may leave the board on a fraction of a screen pixel: nudged onto a whole one.
  // A shift of the layout itself (a transform would be drawn between pixels).
  canvas.style.left = canvas.style.top = "0px";
  const at = canvas.getBoundingClientRect();
  const nudge = (v) => (Math.round(v * dpr) - v * dpr) / dpr;
  canvas.style.left = `${nudge(at.left + window.scrollX)}px`;
  canvas.style.top = `${nudge(at.top + window.scrollY)}px`;
  return fitted ? best.pixels / dpr : 0;
}

window.addEventListener("resize", fit);
touch.addEventListener("change", fit);
