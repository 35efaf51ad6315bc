// The replay page: plays a replay file of this site through the game's own
// drawing at 40 frames a second, with the desktop player's keys and controls.
// The file is the body's data-replay (the board's watch page) or ?replay=FILE;
// ?t=SECONDS starts there, &paused stands still there (?at=SECONDS as paused).
// Games of its course raced beside it as ghosts: the body's data-vs, or
// ?vs=FILE[,FILE...].
// window.skerrowWatch lets a test move it to a frame.
'use strict';

(function () {
  const screen = skerrowScreen();
  const FRAME_MS = 25, FPS = 40;
  const SPEEDS = [0.25, 0.5, 1, 2, 4, 8, 16];
  const SEEK_FRAMES = 10 * FPS;
  const params = new URLSearchParams(location.search);
  const file = document.body.dataset.replay || params.get('replay');
  const $ = (id) => document.getElementById(id);
  const pauseButton = $('pause'), timeline = $('timeline');
  let watch = null, paused = false, speedAt = SPEEDS.indexOf(1);
  // Frames owed to the clock since the last tick, fractions kept for slow speeds.
  let owed = 0, last = 0, dragging = false;

  // The next task, not a clamped timer's: the page answers between the two.
  function nextTask() {
    if (window.scheduler && scheduler.yield) return scheduler.yield();
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
  }
  function clock(frame) {
    const s = Math.floor(frame / FPS);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  function speedText(s) { return (s < 1 ? '1/' + (1 / s) : String(s)) + '\u00d7'; }

  function showPlace() {
    const frame = watch._skerrow_watch_frame(), end = watch._skerrow_watch_end();
    $('elapsed').textContent = clock(frame);
    $('total').textContent = clock(end);
    $('frame').textContent = 'frame ' + frame;
    if (!dragging) timeline.value = frame;
    timeline.setAttribute('aria-valuetext', clock(frame) + ' of ' + clock(end));
  }
  function setPaused(p) {
    paused = p;
    pauseButton.textContent = p ? 'Play' : 'Pause';
    pauseButton.setAttribute('aria-label', p ? 'Play' : 'Pause');
    $('step').disabled = !p;
    owed = 0;
    last = performance.now();
  }
  function setSpeed(at) {
    speedAt = Math.max(0, Math.min(SPEEDS.length - 1, at));
    $('speed').textContent = speedText(SPEEDS[speedAt]);
    $('slower').disabled = speedAt === 0;
    $('faster').disabled = speedAt === SPEEDS.length - 1;
    owed = 0;
  }
  function seek(frame) {
    watch._skerrow_watch_seek(Math.max(0, Math.min(watch._skerrow_watch_end(), frame)));
    owed = 0;
    showPlace();
  }
  function stepOne() {
    if (!paused) return;
    watch._skerrow_watch_step();
    showPlace();
  }
  // Playing on: with many frames owed (fast speeds) only the last is drawn.
  function playOn(n) {
    const frame = watch._skerrow_watch_frame(), end = watch._skerrow_watch_end();
    if (frame >= end) { setPaused(true); return; }
    if (n === 1) watch._skerrow_watch_step();
    else watch._skerrow_watch_seek(Math.min(end, frame + n));
    if (watch._skerrow_watch_frame() >= end) setPaused(true);
  }

  const actions = {
    togglePause() {
      if (paused && watch._skerrow_watch_frame() >= watch._skerrow_watch_end()) seek(0);
      setPaused(!paused);
    },
    back() { seek(watch._skerrow_watch_frame() - SEEK_FRAMES); },
    forward() { seek(watch._skerrow_watch_frame() + SEEK_FRAMES); },
    slower() { setSpeed(speedAt - 1); },
    faster() { setSpeed(speedAt + 1); },
    step: stepOne,
  };
  const KEYS = { Space: 'togglePause', ArrowLeft: 'back', ArrowRight: 'forward', ArrowDown: 'slower',
                 ArrowUp: 'faster', Period: 'step', NumpadDecimal: 'step' };
  window.addEventListener('keydown', (e) => {
    const name = KEYS[e.code];
    if (!name || !watch || e.ctrlKey || e.metaKey || e.altKey) return;
    // A focused button answers Space itself, as every button does.
    if (e.code === 'Space' && e.target instanceof HTMLButtonElement) return;
    e.preventDefault();
    actions[name]();
  });
  for (const [id, name] of [['pause', 'togglePause'], ['back', 'back'], ['forward', 'forward'],
                            ['slower', 'slower'], ['faster', 'faster'], ['step', 'step']]) {
    $(id).addEventListener('click', () => { if (watch) actions[name](); });
  }
  // Dragging the timeline seeks at once and holds playing until let go.
  timeline.addEventListener('pointerdown', () => { dragging = true; });
  window.addEventListener('pointerup', () => { dragging = false; owed = 0; last = performance.now(); });
  timeline.addEventListener('input', () => { if (watch) seek(Number(timeline.value)); });

  function tick(now) {
    if (!paused && !dragging) {
      owed += (now - last) / FRAME_MS * SPEEDS[speedAt];
      // A page left in the background catches up no more than a fifth of a second.
      owed = Math.min(owed, Math.max(1, 8 * SPEEDS[speedAt]));
      const n = Math.floor(owed);
      if (n > 0) {
        owed -= n;
        playOn(n);
        showPlace();
      }
    }
    last = now;
    requestAnimationFrame(tick);
  }

  const ready = (async () => {
    if (!file) throw new Error('no replay named: watch.html?replay=FILE');
    const answer = await fetch(file);
    if (!answer.ok) throw new Error(file + ': ' + answer.status + ' ' + answer.statusText);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    // The game page's program, without its game: only the replay's session runs.
    watch = await SkerrowGame({
      noInitialRun: true,
      // The game reads its media from its files, never the browser's decoding of them.
      noImageDecoding: true,
      noAudioDecoding: true,
      skerrowShow(ptr, w, h) { screen.show(watch.HEAPU8, ptr, w, h); },
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    });
    watch.FS.writeFile('/replay', bytes);
    if (watch.ccall('skerrow_watch_open', 'number', ['string', 'string'], ['/replay', '/media']) !== 0)
      throw new Error(file + ' is no replay this game can show');
    // The pass that finds the game's end, a few frames a call for about 6 ms
    // a task: a long game is seconds of play, which would hold the page all
    // that while, and one frame may cost a hundred others.
    for (;;) {
      const t = performance.now();
      let found;
      while (!(found = watch._skerrow_watch_find_end(8)) && performance.now() - t < 6) { /* more */ }
      if (found) break;
      await nextTask();
    }
    const vs = document.body.dataset.vs ? document.body.dataset.vs.split(' ')
                                        : (params.get('vs') || '').split(',').filter((f) => f);
    for (let i = 0; i < vs.length; i++) {
      const ghost = await fetch(vs[i]);
      if (!ghost.ok) throw new Error(vs[i] + ': ' + ghost.status + ' ' + ghost.statusText);
      const path = '/ghost' + i;
      watch.FS.writeFile(path, new Uint8Array(await ghost.arrayBuffer()));
      if (watch.ccall('skerrow_watch_ghost', 'number', ['string'], [path]) !== 0)
        throw new Error(vs[i] + ' cannot race this game: it is no replay of its course that proves its score');
    }
    timeline.max = watch._skerrow_watch_end();
    timeline.disabled = false;
    setSpeed(speedAt);
    const t = params.get('t'), at = params.get('at');
    const start = t !== null ? Number(t) : at !== null ? Number(at) : 0;
    setPaused(at !== null || params.has('paused'));
    if (start > 0) seek(Math.round(start * FPS));
    showPlace();
    screen.say('');
    requestAnimationFrame((now) => { last = now; tick(now); });
  })();
  ready.catch((err) => screen.say(String(err.message || err)));

  window.skerrowWatch = {
    ready,
    pause() { setPaused(true); },
    paused() { return paused; },
    speed() { return SPEEDS[speedAt]; },
    seek(frame) { seek(frame); return watch._skerrow_watch_frame(); },
    end() { return watch._skerrow_watch_end(); },
    frame() { return watch._skerrow_watch_frame(); },
    // The page's program, for the benchmarks.
    engine() { return watch; },
    // One frame further, shown; the ms it took, or -1 at the end.
    stepTimed() {
      const t = performance.now();
      if (!watch._skerrow_watch_step()) return -1;
      showPlace();
      return performance.now() - t;
    },
  };
})();
