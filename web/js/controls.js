// The buttons of a touch screen: each does what its key does, through the path a key takes,
// and the one to start a game stands out while none is in play.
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

for (const button of controls.querySelectorAll("button")) {
  button.addEventListener("click", () => {
    press(Number(button.dataset.key));
    button.classList.add("pressed");
    setTimeout(() => button.classList.remove("pressed"), 150);
  });
}

// Whether a game is in play: before one and after one, New game is the button that stands out.
export function showInPlay(playing) {
  newGame.classList.toggle("wanted", !playing);
}
