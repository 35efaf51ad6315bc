"""The game page sending a finished game to the board, in headless chromium: on
the page as the board serves it (the body's data-upload), a game ended brings
up the button, nothing is sent until it is clicked, and the click POSTs the
very bytes of the replay the game kept in IndexedDB; the page standing alone
offers nothing. The server (serve.py) keeps the upload and refuses it as busy.

Usage: play_upload.py WEB_DIR SHOTS_DIR
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402
from browser_pixels import browser, page_errors  # noqa: E402
from game_keys import at_main_menu, hold, wait_for, wait_frames  # noqa: E402

from selenium.webdriver.common.keys import Keys  # noqa: E402

# The replay files IndexedDB holds for the page's /save, as path -> bytes.
IDB_REPLAYS = '''
    const done = arguments[0];
    const open = indexedDB.open('/save');
    open.onerror = () => done(null);
    open.onsuccess = () => {
        const out = {};
        const walk = open.result.transaction('FILE_DATA').objectStore('FILE_DATA').openCursor();
        walk.onsuccess = () => {
            const at = walk.result;
            if (!at) { done(out); return; }
            if (/\\/replay[0-9]+$/.test(at.key) && at.value.contents) out[at.key] = Array.from(at.value.contents);
            at.continue();
        };
        walk.onerror = () => done(null);
    };'''


def play_a_game(driver, failures, what):
    def press(key):
        if not hold(driver, [key], 4):
            failures.append(f'{what}: the game stopped')

    if not at_main_menu(driver):
        failures.append(f'{what}: the game never reached its main menu')
        return False
    for _ in range(3):
        press('x')
    if not wait_frames(driver, 40):
        failures.append(f'{what}: no game ran')
    if not driver.find_element('id', 'upload').get_attribute('hidden'):
        failures.append(f'{what}: the send button shows during the game')
    # The pause menu's Main Menu ends the game, its replay kept.
    press(' ')
    press(Keys.ARROW_DOWN)
    press(Keys.ARROW_DOWN)
    press('x')
    if not wait_for(driver, 'return skerrowGame.FS.readdir("/save").some((n) => /^replay[0-9]+$/.test(n))', 10):
        failures.append(f'{what}: no replay was written when the game ended')
        return False
    return True


def check_page(driver, base, page, offered, failures):
    serve.Handler.uploads.clear()
    driver.get(f'{base}/{page}')
    if not play_a_game(driver, failures, page):
        return
    upload = driver.find_element('id', 'upload')
    if not offered:
        time.sleep(1)
        if upload.is_displayed():
            failures.append(f'{page}: the send button shows on a page with no board')
        return
    end = time.time() + 10
    while time.time() < end and not upload.is_displayed():
        time.sleep(0.1)
    button = driver.find_element('id', 'send')
    if not upload.is_displayed() or button.text != 'Send this game to the board':
        failures.append(f'{page}: no send button after the game ended')
        return
    time.sleep(1)
    if serve.Handler.uploads:
        failures.append(f'{page}: the game was sent before the button was clicked')
    button.click()
    end = time.time() + 10
    while time.time() < end and 'try again later' not in driver.find_element('id', 'sent').text:
        time.sleep(0.1)
    answer = driver.find_element('id', 'sent').text
    if 'this test server keeps uploads and places none' not in answer or 'try again later' not in answer:
        failures.append(f'{page}: the refusal reads {answer!r}')
    if not button.is_enabled():
        failures.append(f'{page}: a board too busy leaves no button to try again')
    if len(serve.Handler.uploads) != 1:
        failures.append(f'{page}: {len(serve.Handler.uploads)} uploads for one click')
        return
    kind, body = serve.Handler.uploads[0]
    if kind != 'application/octet-stream':
        failures.append(f'{page}: the upload is sent as {kind}')
    # What IndexedDB keeps once the page has written it out.
    end = time.time() + 10
    kept = None
    while time.time() < end:
        kept = driver.execute_async_script(IDB_REPLAYS)
        if kept and any(bytes(v) == body for v in kept.values()):
            break
        time.sleep(0.2)
    if not kept or not any(bytes(v) == body for v in kept.values()):
        sizes = {k: len(v) for k, v in (kept or {}).items()}
        failures.append(f'{page}: the {len(body)} bytes sent are no replay file in IndexedDB ({sizes})')
    elif len(body) < 512:
        failures.append(f'{page}: the replay sent is {len(body)} bytes, too short for a game')
    else:
        print(f'{page}: sent {len(body)} bytes, the replay file IndexedDB keeps')


def main():
    web, shots = sys.argv[1:3]
    if not os.path.isfile(os.path.join(web, 'skerrow.wasm')):
        print(f'FAIL: no browser build in {web}: run scripts/web.sh')
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    site = tempfile.mkdtemp(prefix='skerrow-web-upload-')
    failures = []
    try:
        for entry in os.listdir(web):
            os.symlink(os.path.join(os.path.abspath(web), entry), os.path.join(site, entry))
        # The play page as the board makes it: a base, a header, and where to send.
        html = open(os.path.join(web, 'index.html')).read()
        html = html.replace('<head>', '<head><base href="/">', 1).replace(
            '<body>', '<body data-upload="/api/replays"><header><h1>Skerrow board</h1></header>', 1)
        with open(os.path.join(site, 'board-play.html'), 'w') as f:
            f.write(html)
        server = serve.start(site)
        driver = browser()
        base = f'http://127.0.0.1:{server.server_port}'
        try:
            for page, offered in [('index.html', False), ('board-play.html', True)]:
                before = len(failures)
                check_page(driver, base, page, offered, failures)
                # The server's refusal is logged by the browser as any failed load is.
                failures.extend(f'{page}: {m}' for m in page_errors(driver)
                                if not ('/api/replays' in m and 'status of 503' in m))
                driver.save_screenshot(os.path.join(shots, page + '.png'))
                print(f'{page}: {"ok" if len(failures) == before else "FAILED"}')
        finally:
            driver.quit()
            server.shutdown()
    finally:
        shutil.rmtree(site, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
