// The replay page: watch.html?replay=FILE plays a replay file of this site
// through the game's own drawing at 40 frames a second; &at=SECONDS starts it
// paused at that moment. window.skerrowWatch lets a test move it to a frame.
'use strict';

(function () {
  const screen = skerrowScreen();
  const FRAME_MS = 25;
  const params = new URLSearchParams(location.search);
  const file = params.get('replay');
  const pauseButton = document.getElementById('pause');
  let watch = null, paused = false, due = 0;

  function setPaused(p) {
    paused = p;
    pauseButton.textContent = p ? 'Play' : 'Pause';
  }
  pauseButton.addEventListener('click', () => { setPaused(!paused); due = performance.now(); });
  window.addEventListener('keydown', (e) => {
    if (e.code === 'Space') { e.preventDefault(); setPaused(!paused); due = performance.now(); }
  });

  function tick(now) {
    if (!paused) {
      if (now - due > 200) due = now;
      while (now >= due) {
        if (!watch._skerrow_watch_step()) { setPaused(true); break; }
        due += FRAME_MS;
      }
      screen.say(clock(watch._skerrow_watch_frame()) + ' of ' + clock(watch._skerrow_watch_end()));
    }
    requestAnimationFrame(tick);
  }
  function clock(frame) {
    const s = Math.floor(frame / 40);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  const ready = (async () => {
    if (!file) throw new Error('no replay named: watch.html?replay=FILE');
    const answer = await fetch(file);
    if (!answer.ok) throw new Error(file + ': ' + answer.status + ' ' + answer.statusText);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    watch = await SkerrowWatch({
      skerrowShow(ptr, w, h) { screen.show(watch.HEAPU8, ptr, w, h); },
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
    });
    watch.FS.writeFile('/replay', bytes);
    if (watch.ccall('skerrow_watch_open', 'number', ['string', 'string'], ['/replay', '/media']) !== 0)
      throw new Error(file + ' is no replay this game can show');
    const at = params.get('at');
    if (at !== null) {
      setPaused(true);
      watch._skerrow_watch_seek(Math.round(Number(at) * 40));
    }
    due = performance.now();
    requestAnimationFrame(tick);
  })();
  ready.catch((err) => screen.say(String(err.message || err)));

  window.skerrowWatch = {
    ready,
    pause() { setPaused(true); },
    seek(frame) { watch._skerrow_watch_seek(frame); return watch._skerrow_watch_frame(); },
    end() { return watch._skerrow_watch_end(); },
    frame() { return watch._skerrow_watch_frame(); },
    // One frame further, shown; the ms it took, or -1 at the end.
    stepTimed() {
      const t = performance.now();
      if (!watch._skerrow_watch_step()) return -1;
      return performance.now() - t;
    },
  };
})();
