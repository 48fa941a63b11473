// For the page's tests, run in the page before the game: the game's 40 ms tick, held still or
// run faster, so that a test reads a board just dealt, or watches a whole game in seconds.
// window.murvoTicker.held stops the ticks while it is true; .every, the tick's period in ms, is
// read when the game starts its timer (set it before the page loads); .times, read at every
// period, is how many ticks each period brings (1 unless set), for a game to end at once.
(() => {
  const ticker = (window.murvoTicker = window.murvoTicker || { held: false, every: 40 });
  const real = window.setInterval.bind(window);
  const tick = (fn) => {
    if (ticker.held) return;
    for (let i = 0; i < (ticker.times || 1); i++) fn();
  };
  window.setInterval = (fn, delay, ...rest) =>
    delay === 40 ? real(() => tick(fn), ticker.every) : real(fn, delay, ...rest);
})();
