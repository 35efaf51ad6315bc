// The game page: starts the game's program with the media and the player's
// files (kept in IndexedDB), feeds it keys, touch buttons and game pads, and
// plays its sound through Web Audio once a key has been pressed. On the
// board's play page (the body's data-upload), a game just over can be sent,
// and the day's ghosts are fetched from the board before a daily climb;
// ?day=YYYY-MM-DD makes the daily climb that earlier day's.
'use strict';

(function () {
  const screen = skerrowScreen();
  const canvas = screen.canvas;
  const SAVE = '/save';
  const MEDIA_PARTS = ['font', 'Images', 'bscript', 'music', 'sounds'];
  let game = null;

  // SDL 1.2's key numbers for the browser's key codes.
  const KEYS = {
    Backspace: 8, Tab: 9, Enter: 13, Pause: 19, Escape: 27, Space: 32, Quote: 39, Comma: 44,
    Minus: 45, Period: 46, Slash: 47, Semicolon: 59, Equal: 61, BracketLeft: 91, Backslash: 92,
    BracketRight: 93, Backquote: 96, Delete: 127, NumpadDecimal: 266, NumpadDivide: 267,
    NumpadMultiply: 268, NumpadSubtract: 269, NumpadAdd: 270, NumpadEnter: 271, NumpadEqual: 272,
    ArrowUp: 273, ArrowDown: 274, ArrowRight: 275, ArrowLeft: 276, Insert: 277, Home: 278, End: 279,
    PageUp: 280, PageDown: 281, NumLock: 300, CapsLock: 301, ScrollLock: 302, ShiftRight: 303,
    ShiftLeft: 304, ControlRight: 305, ControlLeft: 306, AltRight: 307, AltLeft: 308,
  };
  for (let i = 0; i < 26; i++) KEYS['Key' + String.fromCharCode(65 + i)] = 97 + i;
  for (let i = 0; i < 10; i++) { KEYS['Digit' + i] = 48 + i; KEYS['Numpad' + i] = 256 + i; }
  for (let i = 1; i <= 12; i++) KEYS['F' + i] = 281 + i;

  // Sound: the program's SDL audio driver opens through here. The page pulls
  // the mixer's samples a little ahead of the sound card and posts them to an
  // AudioWorklet (sound.js), which plays them in the audio thread. Browsers
  // allow sound only after the player's first key, click or touch.
  let audio = null;
  // Samples kept queued ahead of the card: a busy page may stall this long
  // before the sound does, and effects come this much after their keys.
  const AHEAD_S = 0.1;
  function pumpSound() {
    const a = audio;
    if (!a || !a.node || a.context.state !== 'running' || !game) return;
    const wanted = a.played + Math.ceil(AHEAD_S * a.context.sampleRate);
    while (a.sent < wanted) {
      const got = game._skerrow_audio_pull(a.buffer, a.bytes);
      const pcm = new Int16Array(game.HEAPU8.buffer, a.buffer, a.samples * a.channels);
      const planes = [];
      for (let c = 0; c < a.channels; c++) planes.push(new Float32Array(a.samples));
      for (let i = 0; i < a.samples; i++)
        for (let c = 0; c < a.channels; c++) {
          const v = got ? pcm[i * a.channels + c] / 32768 : 0;
          planes[c][i] = v;
          if (v > a.peak) a.peak = v;
        }
      a.node.port.postMessage(planes, planes.map((p) => p.buffer));
      a.sent += a.samples;
    }
  }
  // Making an AudioContext holds the page a quarter of a second or more while
  // the browser opens its sound card, and a context made before the player's
  // first key could not sound anyway: it is made then.
  function makeSound(state) {
    const Context = window.AudioContext || window.webkitAudioContext;
    let context;
    try {
      context = new Context({ sampleRate: state.freq });
    } catch (err) {
      console.warn('No sound: ' + err);
      return;
    }
    state.context = context;
    context.audioWorklet.addModule('sound.js').then(() => {
      if (audio !== state) return;
      state.node = new AudioWorkletNode(context, 'skerrow-sound',
                                        { numberOfInputs: 0, outputChannelCount: [state.channels] });
      state.node.port.onmessage = (e) => { state.played = e.data; };
      state.node.connect(context.destination);
      // Between frames too: a page whose frames stop (a hidden tab) still sounds.
      state.timer = setInterval(pumpSound, 20);
    }, (err) => console.warn('No sound: ' + err));
  }
  const skerrowAudio = {
    open(freq, channels, samples) {
      if (!(window.AudioContext || window.webkitAudioContext) || typeof AudioWorkletNode !== 'function') return 0;
      const bytes = samples * channels * 2;
      audio = { context: null, node: null, buffer: game._malloc(bytes), bytes, samples, channels, freq,
                sent: 0, played: 0, peak: 0, timer: 0 };
      return 1;
    },
    close() {
      if (!audio) return;
      clearInterval(audio.timer);
      if (audio.node) audio.node.disconnect();
      if (audio.context) audio.context.close();
      game._free(audio.buffer);
      audio = null;
    },
  };
  // For the page's tests: whether sound runs, how much the card has played,
  // how loud it has been, and that it plays through the AudioWorklet.
  window.skerrowSound = () => audio && { state: audio.context ? audio.context.state : 'not yet made',
                                         pulled: audio.played, peak: audio.peak, worklet: !!audio.node };
  function wakeSound() {
    if (audio && !audio.context) makeSound(audio);
    else if (audio && audio.context.state === 'suspended') audio.context.resume();
  }
  // Any click or touch on the page starts the sound as well as a key.
  window.addEventListener('pointerdown', wakeSound);
  window.addEventListener('touchend', wakeSound);

  function key(sym, down, unicode) {
    if (game) game._skerrow_key(sym, down ? 1 : 0, unicode || 0);
  }
  function keyEvent(e, down) {
    const sym = KEYS[e.code];
    if (sym === undefined || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    if (down) wakeSound();
    if (down && e.repeat) return;  // SDL makes its own repeats when the game asks for them
    const unicode = down && e.key.length === 1 ? e.key.charCodeAt(0) : 0;
    key(sym, down, unicode);
  }
  window.addEventListener('keydown', (e) => keyEvent(e, true));
  window.addEventListener('keyup', (e) => keyEvent(e, false));
  // Keys held while the page loses the focus are never let go otherwise.
  window.addEventListener('blur', () => {
    for (const code in KEYS) key(KEYS[code], false, 0);
  });

  // On a touch screen: buttons under the canvas that hold keys.
  const touch = document.getElementById('touch');
  const touchScreen = window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
  // The buttons step aside while a game pad is used, and come back at a touch.
  function showTouch(shown) {
    if (!touchScreen || touch.hidden === !shown) return;
    touch.hidden = !shown;
    screen.fit();
  }
  showTouch(true);
  window.addEventListener('pointerdown', (e) => { if (e.pointerType === 'touch') showTouch(true); });
  for (const button of touch.querySelectorAll('button')) {
    const sym = Number(button.dataset.key);
    const press = (down) => (e) => {
      e.preventDefault();
      if (down) wakeSound();
      button.classList.toggle('held', down);
      key(sym, down, 0);
    };
    button.addEventListener('pointerdown', press(true));
    button.addEventListener('pointerup', press(false));
    button.addEventListener('pointercancel', press(false));
    button.addEventListener('pointerleave', press(false));
  }

  // Game pads in the standard layout, onto the buttons the game reads; read
  // at each display frame, so a pad plugged in is used from its first press.
  window.addEventListener('gamepadconnected', (e) => {
    screen.say('Game pad ready: ' + (e.gamepad && e.gamepad.id ? e.gamepad.id : 'connected') + '.');
  });
  window.addEventListener('gamepaddisconnected', () => screen.say('Game pad disconnected.'));
  const PAD = [[12, 0], [13, 4], [14, 2], [15, 6], [0, 15], [1, 14], [2, 11], [9, 9], [8, 9], [5, 16], [4, 17]];
  function pollPads() {
    let held = 0;
    for (const pad of (navigator.getGamepads ? navigator.getGamepads() : [])) {
      if (!pad) continue;
      for (const [from, to] of PAD) if (pad.buttons[from] && pad.buttons[from].pressed) held |= 1 << to;
      if (pad.axes.length >= 2) {
        if (pad.axes[0] < -0.5) held |= 1 << 2;
        if (pad.axes[0] > 0.5) held |= 1 << 6;
        if (pad.axes[1] < -0.5) held |= 1 << 0;
        if (pad.axes[1] > 0.5) held |= 1 << 4;
      }
    }
    if (held) {
      wakeSound();
      showTouch(false);
    }
    pumpSound();
    if (game) game._skerrow_pad_buttons(held);
    requestAnimationFrame(pollPads);
  }

  // The player's files in IndexedDB, saved after each file the game writes;
  // the media are links into the preloaded /media and never stored.
  let syncing = false, again = false;
  function save() {
    if (syncing) { again = true; return; }
    syncing = true;
    game.FS.syncfs(false, (err) => {
      syncing = false;
      if (err) screen.say('Your scores and settings could not be kept: ' + err);
      if (again) { again = false; save(); }
    });
  }
  // Sending a game to the board: a finished game's replay takes its slot by a
  // rename from its temporary (replay0.tmp to replay0); the bytes are kept
  // then, so a later game in the same slot changes nothing sent. Only a click sends.
  const uploadTo = document.body.dataset.upload;
  const upload = document.getElementById('upload');
  const sendButton = document.getElementById('send');
  const sent = document.getElementById('sent');
  let finished = null;
  function noticeReplay(from, to) {
    if (!uploadTo || typeof from !== 'string' || !/\/replay[0-9]+$/.test(to) || !from.endsWith('.tmp')) return;
    finished = game.FS.readFile(to);
    // A better best of the day may have another game above it.
    fetchGhosts();
    sent.textContent = '';
    sendButton.disabled = false;
    waiting = false;
    if (upload.hidden) {
      upload.hidden = false;
      screen.fit();
    }
    offerOffline();
  }
  function answerText(status, answer) {
    if (status === 200 || status === 201) {
      let text = 'Place ' + answer.rank + ' on ' + answer.variant + ' ' + answer.skill;
      if (answer.daily) text += ', place ' + answer.daily.rank + ' on the daily climb of ' + answer.daily.date;
      return text + '.';
    }
    const why = answer && answer.error ? answer.error : 'the board answered ' + status;
    if (status === 409) return 'It is on the board already: ' + why + '.';
    if (status === 429 || status === 503) return 'The board cannot take it now (' + why + '); try again later.';
    return 'The board refused it: ' + why + '.';
  }
  // The one place a game goes to the board: its status (0 when the board
  // could not be reached) and its JSON answer, if any.
  async function sendGame(bytes) {
    const headers = { 'Content-Type': 'application/octet-stream' };
    // Signed by the player's key (keys.js), when this browser has one.
    if (window.skerrowKeys) Object.assign(headers, await window.skerrowKeys.sign(bytes));
    const reply = await fetch(uploadTo, { method: 'POST', headers, body: bytes });
    let answer = null;
    try { answer = await reply.json(); } catch (e) { /* no JSON: the status says it */ }
    return { status: reply.status, answer };
  }
  // A game over with no network waits in the page; when the network is back
  // the button offers it again. Only the player's click sends it.
  let waiting = false;
  function offerOffline() {
    if (!finished) return;
    if (!navigator.onLine) {
      // Being sent, sent or refused: nothing to wait for.
      if (sendButton.disabled && !waiting) return;
      waiting = true;
      sendButton.disabled = true;
      sent.textContent = 'You are offline: this game waits here until you are online again.';
    } else if (waiting) {
      waiting = false;
      sendButton.disabled = false;
      sent.textContent = 'Online again: send the game that waited?';
    }
  }
  window.addEventListener('offline', offerOffline);
  window.addEventListener('online', offerOffline);
  sendButton.addEventListener('click', async () => {
    if (!finished) return;
    const bytes = finished;
    sendButton.disabled = true;
    sent.textContent = 'Sending\u2026';
    let status = 0;
    try {
      const reply = await sendGame(bytes);
      status = reply.status;
      sent.textContent = answerText(status, reply.answer);
    } catch (err) {
      sent.textContent = 'The board could not be reached; try again later.';
    }
    // Sent, or refused for good: only a busy board or none is worth a retry.
    if (finished === bytes && (status === 0 || status === 429 || status === 503)) {
      sendButton.disabled = false;
      if (status === 0 && !navigator.onLine) offerOffline();
    }
  });

  // The day the daily climb plays: ?day=YYYY-MM-DD, an earlier day raced
  // again, or today (UTC).
  const today = new Date().toISOString().slice(0, 10);
  let day = today;
  const asked = new URLSearchParams(location.search).get('day');
  if (asked !== null) {
    if (/^\d{4}-\d{2}-\d{2}$/.test(asked) && !isNaN(Date.parse(asked + 'T00:00:00Z')) &&
        asked >= '2026-01-01' && asked <= today) {
      day = asked;
    } else {
      screen.say('There is no daily climb of ' + asked + ' to race: the daily climb is today\'s.');
    }
  }
  // The day's leader and the game above the player's best, into the game's
  // ghosts/ folder, where its daily climb finds them. A board that cannot
  // answer leaves the climb without ghosts.
  async function fetchGhosts() {
    if (!uploadTo) return;
    try {
      const days = Date.parse(day + 'T00:00:00Z') / 86400000;
      const best = game._skerrow_day_best(days);
      const skill = game._skerrow_skill() ? 'hard' : 'easy';
      const answer = await fetch('/api/daily/' + day + '/ghosts?skill=' + skill + (best >= 0 ? '&score=' + best : ''));
      if (!answer.ok) return;
      const ghosts = await answer.json();
      const folder = SAVE + '/ghosts/' + day;
      game.FS.mkdirTree(folder);
      const kept = new Set();
      for (const role of ['leader', 'above']) {
        const e = ghosts[role];
        if (!e || typeof e.replay !== 'string' || !Number.isInteger(e.id)) continue;
        const name = e.id + '.replay';
        if (kept.has(name)) continue;
        const replay = await fetch(e.replay);
        if (!replay.ok) continue;
        game.FS.writeFile(folder + '/' + name, new Uint8Array(await replay.arrayBuffer()));
        kept.add(name);
      }
      for (const name of game.FS.readdir(folder))
        if (name.endsWith('.replay') && !kept.has(name)) game.FS.unlink(folder + '/' + name);
      save();
    } catch (err) {
      console.warn('The day\'s ghosts could not be fetched: ' + err);
    }
  }
  // For the page's tests.
  window.skerrowGhosts = { day: () => day, fetched: null };

  function isMedia(path) {
    return MEDIA_PARTS.some((p) => path === SAVE + '/' + p || path.startsWith(SAVE + '/' + p + '/'));
  }

  SkerrowGame({
    arguments: day === today ? [] : ['--daily', day],
    // The game reads its pictures and sounds from its files: the browser
    // decoding each as well would only hold up the page's start.
    noImageDecoding: true,
    noAudioDecoding: true,
    canvas,
    skerrowAudio,
    skerrowShow(ptr, w, h) { screen.show(game.HEAPU8, ptr, w, h); },
    skerrowQuit(status) {
      screen.say(status === 0 ? 'Thanks for playing. Reload the page to play again.'
                              : 'Your settings could not be kept. Reload the page to play again.');
    },
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    preRun: [(module) => {
      game = module;
      window.skerrowGame = module;  // for the page's tests and the curious
      const FS = module.FS;
      const IDBFS = FS.filesystems.IDBFS;
      const local = IDBFS.getLocalSet;
      IDBFS.getLocalSet = (mount, done) => local(mount, (err, set) => {
        if (set) for (const path of Object.keys(set.entries)) if (isMedia(path)) delete set.entries[path];
        done(err, set);
      });
      FS.mkdir(SAVE);
      FS.mount(IDBFS, {}, SAVE);
      module.addRunDependency('player-files');
      FS.syncfs(true, (err) => {
        if (err) screen.say('Your saved scores could not be read: ' + err);
        for (const part of MEDIA_PARTS) {
          try { FS.symlink('/media/' + part, SAVE + '/' + part); } catch (e) { /* there already */ }
        }
        FS.chdir(SAVE);
        // Every save of the game ends in a rename (or makes or removes a
        // file or folder): each is followed by writing the files to IndexedDB.
        for (const name of ['rename', 'mkdir', 'unlink', 'rmdir']) {
          const fsCall = FS[name];
          FS[name] = function (path) {
            const result = fsCall.apply(this, arguments);
            let at = arguments[name === 'rename' ? 1 : 0];
            if (typeof at === 'string' && !at.startsWith('/')) at = FS.cwd() + '/' + at;
            if (typeof at === 'string' && at.startsWith(SAVE + '/') && !isMedia(at)) save();
            if (name === 'rename') noticeReplay(arguments[0], at);
            return result;
          };
        }
        module.removeRunDependency('player-files');
      });
    }],
  }).then(() => {
    if (day === today || !asked) {
      screen.say('Arrows turn and move through menus, X thrusts and confirms, Z turns slowly, Space pauses.');
    } else {
      screen.say('Daily Climb in the start menu races the course of ' + day + ' against its ghosts.');
    }
    window.skerrowGhosts.fetched = fetchGhosts();
    canvas.focus();
    requestAnimationFrame(pollPads);
  }, (err) => screen.say('The game could not start: ' + err));
})();
