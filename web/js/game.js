// The game as the page sees it: its state, asked of the game itself (one of the game's ST_*
// states, the help screen's until a game begins); in a race, the race's as one.
export const ST_TITLE = 0, ST_RUNNING = 2, ST_PAUSED = 3, ST_OVER = 4;

export function gameState() {
  if (!window.Module || !Module._murvo_state) return ST_TITLE;
  const race = Module._murvo_race_state();
  return race >= 0 ? race : Module._murvo_state();
}
