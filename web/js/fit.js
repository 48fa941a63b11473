// The fit: the largest whole number of the screen's own pixels per game pixel at which the
// board, the buttons and the message line all fit, the buttons under the board or, on a touch
// screen held sideways, beside it.
const side = document.getElementById("side");
const kept = document.getElementById("kept");
export const touch = window.matchMedia("(pointer: coarse)");

// Lays the page out again; set as a style of the page, since the emulation clears the
// canvas's own width and height. At least one screen pixel per game pixel.
export function fit() {
  const dpr = window.devicePixelRatio || 1, width = window.innerWidth, height = window.innerHeight;
  document.body.classList.toggle("touch", touch.matches);
  let best = { pixels: 1, layout: "portrait" };
  for (const layout of touch.matches ? ["portrait", "landscape"] : ["portrait"]) {
    document.body.classList.toggle("landscape", layout === "landscape");
    const sideW = side.offsetWidth, sideH = side.offsetHeight + 8;
    for (let pixels = Math.floor(8 * dpr); pixels > best.pixels; pixels--) {
      const w = 195 * pixels / dpr, h = 515 * pixels / dpr;
      const fits = layout === "portrait" ? w <= width && sideW <= width && h + sideH + 8 <= height
                                         : w + 12 + sideW <= width && h + 8 <= height && sideH <= height;
      if (fits) {
        best = { pixels, layout };
        break;
      }
    }
  }
  document.body.classList.toggle("landscape", best.layout === "landscape");
  document.documentElement.style.setProperty("--scale", best.pixels / dpr);
  // The scores go beside the board only where there is room for them, measured there.
  const over = document.body.classList.contains("scores-open");
  document.body.classList.remove("scores-open");
  kept.classList.remove("cramped");
  kept.classList.toggle("cramped", kept.getBoundingClientRect().right > width);
  document.body.classList.toggle("scores-open", over);
}

window.addEventListener("resize", fit);
touch.addEventListener("change", fit);
