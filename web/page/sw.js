// The service worker: keeps one build's files and its pages so the game
// starts and plays with no network after one visit. scripts/web.sh fills in
// the build's version (a hash of its files) and their names.
//
// On the score board the build's files live in a content-named folder and
// the worker, served from there, covers the whole site (/play, /watch/ID);
// files of that folder never change, so they come from the cache first.
// Served from a plain folder, names stay while contents change: everything
// then comes from the network first, and from the cache only offline. Pages
// always come from the network first, so a new build's page brings its own
// files and never a mix with the old ones.
'use strict';

const VERSION = '@VERSION@';
const FILES = [/*FILES*/];
const CACHE = 'skerrow-' + VERSION;
const HERE = new URL('./', self.location).href;

function onBoard() { return self.registration.scope !== HERE; }
// The pages kept at install: the board's play page, or the folder's own.
function pages() {
  return onBoard() ? [new URL('play', self.registration.scope).href] : [HERE, HERE + 'index.html'];
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(FILES.map((f) => HERE + f));
    // A page that cannot be had now is kept at its next visit instead.
    await Promise.all(pages().map((p) => cache.add(p).catch(() => {})));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith('skerrow-') && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

async function networkFirst(request, keep) {
  const cache = await caches.open(CACHE);
  try {
    const answer = await fetch(request);
    if (keep && answer.status === 200) await cache.put(request, answer.clone());
    return answer;
  } catch (err) {
    const kept = await cache.match(request, { ignoreSearch: request.mode === 'navigate' });
    if (kept) return kept;
    // A page never visited: the play page at least, which needs no network.
    if (request.mode === 'navigate' && onBoard()) {
      const play = await cache.match(pages()[0]);
      if (play && new URL(request.url).pathname === '/play') return play;
    }
    throw err;
  }
}

async function cacheFirst(request) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(request);
  if (kept) return kept;
  const answer = await fetch(request);
  if (answer.status === 200) await cache.put(request, answer.clone());
  return answer;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  const path = url.pathname;
  if (request.url.startsWith(HERE) && !request.url.startsWith(HERE + 'sw.js')) {
    event.respondWith(onBoard() ? cacheFirst(request) : networkFirst(request, true));
  } else if (request.mode === 'navigate') {
    // The board's pages: the play page, watch pages and the boards, as last seen.
    event.respondWith(networkFirst(request, true));
  } else if (path.startsWith('/replays/') && !path.endsWith('.gif') && !path.endsWith('.png')) {
    // A watched replay, to watch again offline.
    event.respondWith(networkFirst(request, true));
  }
  // Anything else (the board's API, uploads) goes to the network as ever.
});
