// The canvas at whole-number scales, the full-screen button, and drawing the
// game's screen from the RGBA pixels its program hands over.
'use strict';

const SKERROW_W = 320, SKERROW_H = 240;

function skerrowScreen(statusText) {
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const status = document.getElementById('status');
  let picture = null;

  // The largest whole scale that fits: in full screen the whole screen, else
  // the window less the bar; either way less the touch buttons when shown.
  function fit() {
    let w = window.innerWidth, h = window.innerHeight;
    if (!document.fullscreenElement) {
      const below = document.body.getBoundingClientRect().height - stage.getBoundingClientRect().height;
      h -= below;
    }
    const touch = document.getElementById('touch');
    if (touch && !touch.hidden) h -= touch.getBoundingClientRect().height + 24;
    const scale = Math.max(1, Math.floor(Math.min(w / SKERROW_W, h / SKERROW_H)));
    canvas.style.width = (SKERROW_W * scale) + 'px';
    canvas.style.height = (SKERROW_H * scale) + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  fit();

  const full = document.getElementById('fullscreen');
  if (!document.fullscreenEnabled) full.hidden = true;
  full.addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else stage.requestFullscreen().catch(() => {});
    canvas.focus();
  });

  return {
    canvas,
    fit,
    // ptr: 32-bit RGBA pixels in the program's memory.
    show(heap, ptr, w, h) {
      // A picture over the program's own pixels, made again only when they
      // move (the memory grows): no copy of them and nothing for the
      // collector to sweep a frame.
      if (!picture || picture.data.buffer !== heap.buffer || picture.data.byteOffset !== ptr ||
          picture.width !== w || picture.height !== h)
        picture = new ImageData(new Uint8ClampedArray(heap.buffer, ptr, w * h * 4), w, h);
      context.putImageData(picture, 0, 0);
    },
    say(text) { status.textContent = text; },
  };
}

// Offline after one visit: the build's service worker (sw.js), over the
// whole site on the score board (the body's data-app-scope), else over the
// page's folder. Registered once the page has loaded, so it never competes
// with the game's own files.
if ('serviceWorker' in navigator && window.isSecureContext) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js', { scope: document.body.dataset.appScope || './' })
      .catch((err) => console.warn('No offline play: ' + err));
  });
}
