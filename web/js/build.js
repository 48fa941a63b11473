// What the build knows of the game and tells the page: the data folder the game was built for,
// and the sounds and the music that come after its first frame (filled in by tools/make-web.sh).
export const DATA = "@DATADIR@";
export const COMING = [@COMING@];
