// What this visit plays: the help screen and games, or a replay the player opened on the
// visit before, handed over through the tab's session storage. The one place that reads the
// page's address fragment.
const WATCHED = "/tmp/watched.replay";
const watching = sessionStorage.getItem("murvo-watch");
if (watching !== null) sessionStorage.removeItem("murvo-watch");

// The address's fragment as names and values ("#a=1&b" holds a and b), read once.
export const fragment = new URLSearchParams(location.hash.slice(1));

// The game's command line for this visit.
export function gameArguments() {
  return watching !== null ? ["--replay", WATCHED] : [];
}

// Puts what the command line names into the game's files, before it runs.
export function stageVisit() {
  if (watching !== null) FS.writeFile(WATCHED, watching);
}

// Plays this replay's text from the start of the next visit, which begins at once.
export function watchNext(text) {
  sessionStorage.setItem("murvo-watch", text);
  location.reload();
}

// The fragment is read once a visit: a link to a game, to today's deal or to a race opened in a tab that
// already shows the page changes only the fragment, and starts a visit of its own.
addEventListener("hashchange", () => {
  const next = new URLSearchParams(location.hash.slice(1));
  if (next.has("r") || next.has("daily") || next.has("race")) location.reload();
});
