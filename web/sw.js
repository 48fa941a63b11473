// The page's service worker: every file of this build of the site is answered from its own
// cache first, so the installed game never waits on the network, however slow or stalled.
// Each build's cache is named by the build's content. The browser looks for a new worker at
// each visit; a new build's worker fetches the whole new build in the background, past the
// HTTP cache (a server's heuristic caching would hand it the old files), then takes over and
// deletes the old cache, so the new build shows from the next visit on. The old page keeps
// what it has already loaded: its game is whole in memory by the time the new build is in.
// Anything else, and nothing from another origin, is left to the network.
"use strict";
const CACHE = "murvo-@CONTENT@";
const FILES = [@FILES@];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: "reload" }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith("murvo-") && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || event.request.method !== "GET") return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(event.request)));
});
