// The game as the page sees it: its state, asked of the game itself (one of the game's ST_*
// states, the help screen's until a game begins).
export const ST_TITLE = 0, ST_RUNNING = 2, ST_PAUSED = 3, ST_OVER = 4;

export function gameState() {
  return window.Module && Module._murvo_state ? Module._murvo_state() : ST_TITLE;
}
