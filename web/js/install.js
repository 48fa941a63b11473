// Installing and updating: the worker that keeps the site for visits with no network, and
// fetches each new build in the background for the next visit (sw.js).
if ("serviceWorker" in navigator) navigator.serviceWorker.register("sw.js").catch(() => {});
