"""The player's key on the play page, in headless chromium: made on first use
and kept in IndexedDB where the page cannot read its private part out, its id
shown and the same after a reload; a game sent from the page carries the three
signature headers, and the signature verifies (Python's cryptography) over the
replay's bytes, the page's origin and the time; a key line as the desktop
exports it makes the page the same player (its id computed here from the
seed), and lines that are no key are refused, the key kept. The page standing
alone, with no board, has no key.

Usage: player_key.py WEB_DIR SHOTS_DIR
"""
import base64
import functools
import hashlib
import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402
from browser_pixels import browser, page_errors  # noqa: E402
from game_keys import wait_for  # noqa: E402
from play_upload import play_a_game  # noqa: E402

from cryptography.exceptions import InvalidSignature  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey  # noqa: E402
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat  # noqa: E402

CONTEXT = b'skerrow-upload-signature-1'


class Board(serve.Handler):
    """serve.py's site, keeping each upload's headers too."""
    signed = []

    def do_POST(self):
        if self.path != '/api/replays':
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        Board.signed.append(({k: v for k, v in self.headers.items()}, body))
        answer = b'{"error": "this test server keeps uploads and places none"}'
        self.send_response(503)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


# The stored key as the page sees it, and what becomes of asking to export it.
STORED_KEY = '''
    const done = arguments[arguments.length - 1];
    const open = indexedDB.open('skerrow-keys');
    open.onerror = () => done(null);
    open.onsuccess = () => {
        const got = open.result.transaction('keys').objectStore('keys').get('player');
        got.onerror = () => done(null);
        got.onsuccess = async () => {
            const r = got.result;
            if (!r) { done(null); return; }
            const exports = [];
            for (const format of ['pkcs8', 'jwk', 'raw']) {
                try {
                    await crypto.subtle.exportKey(format, r.privateKey);
                    exports.push(format + ': exported');
                } catch (e) {
                    exports.push(format + ': ' + e.name);
                }
            }
            done({id: r.id, extractable: r.privateKey.extractable, type: r.privateKey.type,
                  algorithm: r.privateKey.algorithm.name, usages: r.privateKey.usages, exports,
                  pub: Array.from(new Uint8Array(r.publicRaw)),
                  databases: (await indexedDB.databases()).map((d) => d.name)});
        };
    };'''

SIGN = '''
    const done = arguments[arguments.length - 1];
    skerrowKeys.sign(new Uint8Array(arguments[0])).then(done, (e) => done({error: String(e)}));'''


def unpad64(text):
    """Base64url without padding, as the headers carry it; None otherwise."""
    if not isinstance(text, str) or not re.fullmatch(r'[A-Za-z0-9_-]*', text):
        return None
    return base64.urlsafe_b64decode(text + '=' * (-len(text) % 4))


def key_id(public_raw):
    return hashlib.sha256(public_raw).hexdigest()[:16]


def check_signed(headers, body, origin, public_raw, what, failures):
    """The three headers of a signed upload of body to origin, by public_raw
    when given; the public key they name."""
    key, when, signature = (headers.get(h) for h in ('Skerrow-Key', 'Skerrow-Time', 'Skerrow-Signature'))
    pub, sig = unpad64(key), unpad64(signature)
    if pub is None or len(pub) != 32 or sig is None or len(sig) != 64:
        failures.append(f'{what}: the key and signature headers are {key!r} and {signature!r}')
        return None
    if not when or not when.isdigit() or abs(int(when) - time.time()) > 120:
        failures.append(f'{what}: the time header is {when!r}, not now in Unix seconds')
        return None
    if public_raw is not None and pub != public_raw:
        failures.append(f'{what}: signed by key {key_id(pub)}, not {key_id(public_raw)}')
    message = CONTEXT + b'\0' + origin.encode() + b'\0' + when.encode() + b'\0' + body
    verifier = Ed25519PublicKey.from_public_bytes(pub)
    try:
        verifier.verify(sig, message)
    except InvalidSignature:
        failures.append(f'{what}: the signature does not verify over the replay, {origin} and {when}')
    # A signature for other bytes, another board or another time is none for these.
    for other in (message[:-1] + bytes([message[-1] ^ 1]), message.replace(origin.encode(), b'http://elsewhere'),
                  CONTEXT + b'\0' + origin.encode() + b'\0' + str(int(when) + 1).encode() + b'\0' + body):
        try:
            verifier.verify(sig, other)
            failures.append(f'{what}: the signature also verifies over another message')
        except InvalidSignature:
            pass
    return pub


def shown_id(driver):
    wait_for(driver, 'return /^[0-9a-f]{16}$/.test(document.getElementById("key-id").textContent)', 20)
    return driver.find_element('id', 'key-id').text


def check_stored(driver, shown, failures, what):
    stored = driver.execute_async_script(STORED_KEY)
    if not stored:
        failures.append(f'{what}: no key in IndexedDB\'s skerrow-keys')
        return None
    if stored['extractable'] or stored['type'] != 'private' or stored['algorithm'] != 'Ed25519':
        failures.append(f'{what}: the kept key is {stored}')
    if any(e.endswith('exported') for e in stored['exports']):
        failures.append(f'{what}: the page could read the private key out: {stored["exports"]}')
    if 'skerrow-keys' not in stored['databases'] or stored['usages'] != ['sign']:
        failures.append(f'{what}: databases {stored["databases"]}, usages {stored["usages"]}')
    pub = bytes(stored['pub'])
    if key_id(pub) != shown or stored['id'] != shown:
        failures.append(f'{what}: the page shows {shown}, the key kept is {key_id(pub)} ({stored["id"]})')
    return pub


def import_line(driver, line):
    # The form is folded away under the key's id until the player opens it.
    if not driver.find_element('id', 'player-key').get_property('open'):
        driver.find_element('css selector', '#player-key summary').click()
    field = driver.find_element('id', 'key-line')
    driver.execute_script('document.getElementById("key-said").textContent = ""')
    field.send_keys(line)
    driver.find_element('css selector', '#player-key button[type=submit]').click()
    wait_for(driver, 'return document.getElementById("key-said").textContent !== ""', 10)
    return driver.find_element('id', 'key-said').text


def main():
    web, shots = sys.argv[1:3]
    if not os.path.isfile(os.path.join(web, 'skerrow.wasm')) or not os.path.isfile(os.path.join(web, 'keys.js')):
        print(f'FAIL: no browser build with keys.js in {web}: run scripts/web.sh')
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    site = tempfile.mkdtemp(prefix='skerrow-web-key-')
    failures = []
    try:
        for entry in os.listdir(web):
            os.symlink(os.path.join(os.path.abspath(web), entry), os.path.join(site, entry))
        html = open(os.path.join(web, 'index.html')).read()
        html = html.replace('<head>', '<head><base href="/">', 1).replace(
            '<body>', '<body data-upload="/api/replays"><header><h1>Skerrow board</h1></header>', 1)
        with open(os.path.join(site, 'board-play.html'), 'w') as f:
            f.write(html)
        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Board, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        origin = f'http://127.0.0.1:{server.server_port}'
        driver = browser()
        try:
            # Alone, with no board to send to, the page makes no key.
            driver.get(f'{origin}/index.html')
            time.sleep(2)
            if driver.execute_script('return !!document.getElementById("player-key") || !!window.skerrowKeys'):
                failures.append('index.html: a page with no board shows a key')

            driver.get(f'{origin}/board-play.html')
            first = shown_id(driver)
            if not re.fullmatch(r'[0-9a-f]{16}', first):
                failures.append(f'the page shows no key id: {first!r}')
                return 1
            pub = check_stored(driver, first, failures, 'a new key')
            driver.save_screenshot(os.path.join(shots, 'key-shown.png'))

            # A game sent from the page is signed by that key.
            if play_a_game(driver, failures, 'board-play.html'):
                wait_for(driver, 'return document.getElementById("upload").offsetParent !== null', 10)
                driver.find_element('id', 'send').click()
                end = time.time() + 10
                while time.time() < end and not Board.signed:
                    time.sleep(0.1)
                if len(Board.signed) != 1:
                    failures.append(f'{len(Board.signed)} uploads for one click')
                else:
                    headers, body = Board.signed[0]
                    if len(body) < 512 or headers.get('Content-Type') != 'application/octet-stream':
                        failures.append(f'the upload is {len(body)} bytes of {headers.get("Content-Type")}')
                    check_signed(headers, body, origin, pub, 'the upload', failures)
                    print(f'upload: {len(body)} bytes signed by {first}')
            driver.save_screenshot(os.path.join(shots, 'sent.png'))

            # The same key after a reload.
            driver.get(f'{origin}/board-play.html')
            again = shown_id(driver)
            if again != first:
                failures.append(f'the key id changed on a reload: {first} then {again}')

            # A line that is no key is refused, and the key stays.
            seed = os.urandom(32)
            encoded = base64.urlsafe_b64encode(seed).decode().rstrip('=')
            for line in ('hello', 'skerrow-key-2 ' + encoded, 'skerrow-key-1 ' + encoded[:-2],
                         'skerrow-key-1 ' + encoded + 'AAAA', 'skerrow-key-1 ' + encoded[:-1] + '!',
                         'skerrow-key-1 ' + base64.b64encode(seed).decode()):
                said = import_line(driver, line)
                if not said.startswith('Not taken: '):
                    failures.append(f'the line {line!r} was answered {said!r}')
                if shown_id(driver) != first:
                    failures.append(f'the line {line!r} changed the key')

            # The desktop's key line: the same id as the desktop computes.
            desktop = Ed25519PrivateKey.from_private_bytes(seed)
            desktop_pub = desktop.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
            said = import_line(driver, ' skerrow-key-1 ' + encoded + ' ')
            imported = shown_id(driver)
            if imported != key_id(desktop_pub) or key_id(desktop_pub) not in said:
                failures.append(f'the imported line shows {imported} ({said!r}), the desktop\'s key is '
                                f'{key_id(desktop_pub)}')
            if driver.find_element('id', 'key-line').get_attribute('value'):
                failures.append('the key line stays in the form')
            driver.save_screenshot(os.path.join(shots, 'key-imported.png'))
            payload = list(b'a replay\0of any bytes\xff')
            check_signed(driver.execute_async_script(SIGN, payload), bytes(payload), origin, desktop_pub,
                         'signed with the imported key', failures)
            driver.get(f'{origin}/board-play.html')
            if shown_id(driver) != key_id(desktop_pub):
                failures.append('the imported key is gone after a reload')
            check_stored(driver, key_id(desktop_pub), failures, 'the imported key')

            failures.extend(f'page: {m}' for m in page_errors(driver)
                            if not ('/api/replays' in m and 'status of 503' in m))
        finally:
            driver.quit()
            server.shutdown()
    finally:
        shutil.rmtree(site, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    print('player key: ' + ('FAILED' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
