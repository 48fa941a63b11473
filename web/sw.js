// The page's service worker: what one visit fetched of this build of the site is kept, so that
// the game loads and plays with the network off. Each build's cache is named by the build's
// content; a new build's worker replaces the old one and deletes the old cache. Requests are
// answered from the network while there is one, so a new build shows at the next visit, and
// nothing from another origin is touched.
"use strict";
const CACHE = "murvo-@CONTENT@";
const FILES = [@FILES@];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith("murvo-") && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || event.request.method !== "GET") return;
  event.respondWith(fetch(event.request).catch(() =>
    caches.open(CACHE).then((cache) => cache.match(event.request, { ignoreSearch: true }))
      .then((kept) => kept || Response.error())));
});
