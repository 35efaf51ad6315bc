'use strict';
// The player's key on the board's play page: an Ed25519 key made here on
// first use and kept in IndexedDB, its private part not extractable, so that
// the page signs the games it sends and never hands the key out. A key line
// from `skerrow-replay key export` makes this browser the same player as the
// desktop. play.js asks window.skerrowKeys.sign(bytes) for the upload's headers.
(() => {
  const DB = 'skerrow-keys';
  const STORE = 'keys';
  const MINE = 'player';
  const LINE = 'skerrow-key-1 ';
  const CONTEXT = 'skerrow-upload-signature-1';
  // PKCS#8 of an Ed25519 private key, up to its 32-byte seed (RFC 8410).
  const PKCS8_PREFIX = [0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20];
  const ED25519 = { name: 'Ed25519' };

  function base64url(bytes) {
    let text = '';
    for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function fromBase64url(text) {
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
    const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
    return Uint8Array.from(plain, (c) => c.charCodeAt(0));
  }
  function hex(bytes) {
    return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
  }
  async function keyId(publicRaw) {
    return hex(await crypto.subtle.digest('SHA-256', publicRaw)).slice(0, 16);
  }

  function request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }
  function openDb() {
    const open = indexedDB.open(DB, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(STORE);
    return request(open);
  }
  async function stored() {
    const db = await openDb();
    try {
      return await request(db.transaction(STORE).objectStore(STORE).get(MINE));
    } finally {
      db.close();
    }
  }
  // replace: false keeps a key another tab made meanwhile, and answers that.
  async function keep(record, replace) {
    const db = await openDb();
    try {
      const keys = db.transaction(STORE, 'readwrite').objectStore(STORE);
      if (replace) {
        await request(keys.put(record, MINE));
        return record;
      }
      try {
        await request(keys.add(record, MINE));
        return record;
      } catch (err) {
        if (err && err.name === 'ConstraintError') return stored();
        throw err;
      }
    } finally {
      db.close();
    }
  }

  async function made() {
    const pair = await crypto.subtle.generateKey(ED25519, false, ['sign', 'verify']);
    const publicRaw = await crypto.subtle.exportKey('raw', pair.publicKey);
    return { privateKey: pair.privateKey, publicRaw, id: await keyId(publicRaw) };
  }

  // A line of `skerrow-replay key export` as this browser's key, or an Error
  // saying what is wrong with it.
  async function fromLine(text) {
    const line = text.trim();
    if (!line.startsWith(LINE)) return new Error('a key line begins with "' + LINE.trim() + '"');
    const seed = fromBase64url(line.slice(LINE.length).trim());
    if (!seed || seed.length !== 32) return new Error('the key in the line is not 32 bytes of base64url');
    const pkcs8 = new Uint8Array(PKCS8_PREFIX.length + 32);
    pkcs8.set(PKCS8_PREFIX);
    pkcs8.set(seed, PKCS8_PREFIX.length);
    // WebCrypto gives the public key of no private key it cannot export: one
    // extractable copy, dropped at once, tells it; the key kept is not.
    const loose = await crypto.subtle.importKey('pkcs8', pkcs8, ED25519, true, ['sign']);
    const jwk = await crypto.subtle.exportKey('jwk', loose);
    const publicRaw = fromBase64url(jwk.x).buffer;
    const privateKey = await crypto.subtle.importKey('pkcs8', pkcs8, ED25519, false, ['sign']);
    pkcs8.fill(0);
    seed.fill(0);
    return { privateKey, publicRaw, id: await keyId(publicRaw) };
  }

  let mine = null;  // a promise of the record
  function key() {
    if (!mine) {
      mine = (async () => (await stored()) || keep(await made(), false))();
      mine.catch(() => { mine = null; });
    }
    return mine;
  }

  // The three headers of a signed upload of bytes to this page's board, or
  // none when this browser cannot sign (the game then goes unclaimed).
  async function sign(bytes) {
    let record;
    try {
      record = await key();
    } catch (err) {
      console.warn('No player key: the game is sent unclaimed: ' + err);
      return {};
    }
    const time = String(Math.floor(Date.now() / 1000));
    const head = new TextEncoder().encode(CONTEXT + '\0' + location.origin + '\0' + time + '\0');
    const body = new Uint8Array(bytes instanceof ArrayBuffer ? bytes : bytes.buffer.slice(
      bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    const message = new Uint8Array(head.length + body.length);
    message.set(head);
    message.set(body, head.length);
    const signature = await crypto.subtle.sign(ED25519, record.privateKey, message);
    return {
      'Skerrow-Key': base64url(record.publicRaw),
      'Skerrow-Time': time,
      'Skerrow-Signature': base64url(signature),
    };
  }

  // The key's line under the send button: its id, and a form taking a key
  // line from the desktop.
  function show() {
    const after = document.getElementById('upload') || document.getElementById('bar');
    const box = document.createElement('details');
    box.id = 'player-key';
    const summary = document.createElement('summary');
    summary.append('Your player key: ');
    const id = document.createElement('code');
    id.id = 'key-id';
    id.textContent = '\u2026';
    summary.append(id);
    const about = document.createElement('p');
    about.textContent = 'Games sent from this browser are signed with it, so the board knows them as one player\'s. ' +
      'To play as the same player as on the desktop, paste the line that skerrow-replay key export prints ' +
      '(it replaces this browser\'s key).';
    const form = document.createElement('form');
    const label = document.createElement('label');
    label.htmlFor = 'key-line';
    label.textContent = 'Key line';
    const input = document.createElement('input');
    input.id = 'key-line';
    input.type = 'password';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.placeholder = 'skerrow-key-1 \u2026';
    const use = document.createElement('button');
    use.type = 'submit';
    use.textContent = 'Use this key';
    const said = document.createElement('span');
    said.id = 'key-said';
    said.setAttribute('role', 'status');
    form.append(label, ' ', input, ' ', use, ' ', said);
    box.append(summary, about, form);
    after.after(box);

    const showId = (record) => { id.textContent = record.id; };
    key().then(showId, (err) => {
      id.textContent = 'none';
      said.textContent = 'This browser cannot make a key (' + err.message + '); games are sent unclaimed.';
    });
    // Typing a line is no play: the game, which listens on the window, never
    // hears these keys (nor takes them from the field).
    for (const type of ['keydown', 'keyup']) form.addEventListener(type, (event) => event.stopPropagation());
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      said.textContent = '';
      let record;
      try {
        record = await fromLine(input.value);
      } catch (err) {
        record = new Error('this browser could not take the key: ' + err.message);
      }
      input.value = '';
      if (record instanceof Error) {
        said.textContent = 'Not taken: ' + record.message + '.';
        return;
      }
      try {
        await keep(record, true);
      } catch (err) {
        said.textContent = 'Not taken: this browser could not keep the key (' + err.message + ').';
        return;
      }
      mine = Promise.resolve(record);
      showId(record);
      said.textContent = 'This browser now plays with key ' + record.id + '.';
    });
  }

  // Only a page that sends games to a board has a use for a key.
  if (!document.body.dataset.upload) return;
  window.skerrowKeys = { sign, key };
  show();
})();
