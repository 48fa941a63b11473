// The message line under the board: what the game prints and what the page has to say, a line
// each. Every line the page shows goes through here.
const said = document.getElementById("said");
let grown = () => {};

// Calls `then` whenever the line changes, since its height is part of the fit.
export function onSaid(then) {
  grown = then;
}

// Shows a line of text, of a kind ("ended" stands out); returns it, to be taken away with
// its remove().
export function say(text, kind) {
  const line = document.createElement("p");
  line.textContent = text;
  if (kind) line.className = kind;
  said.appendChild(line);
  grown();
  return line;
}

// A line that stands while something is under way: shown once, however often it is asked
// for, and gone with done().
export function standing(text) {
  let line = null;
  return {
    show() {
      if (!line) line = say(text);
    },
    done() {
      if (line) line.remove();
      line = null;
      grown();
    },
  };
}
