// The page's buttons for what has no gesture on a touch screen: each does what its key does,
// through the path a key takes, and the one to start a game stands out while none is in play.
const controls = document.getElementById("controls");
const newGame = controls.querySelector("[data-key='83']");

// A key pressed and let go on the page, which the emulation reads as it reads the keyboard.
export function press(code) {
  for (const type of ["keydown", "keyup"]) {
    const event = new KeyboardEvent(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, "keyCode", { value: code });
    Object.defineProperty(event, "which", { value: code });
    document.dispatchEvent(event);
  }
}

// Shows a press on a button; one pressed by a finger or a mouse gives the focus back, so the
// next Space is the game's swap, while one pressed from the keyboard keeps it.
export function pressed(button, event) {
  button.classList.add("pressed");
  setTimeout(() => button.classList.remove("pressed"), 150);
  if (event.detail > 0) button.blur();
}

for (const button of controls.querySelectorAll("button[data-key]")) {
  button.addEventListener("click", (event) => {
    press(Number(button.dataset.key));
    pressed(button, event);
  });
}

// Whether a game is in play: before one and after one, New game is the button that stands out.
export function showInPlay(playing) {
  newGame.classList.toggle("wanted", !playing);
}
