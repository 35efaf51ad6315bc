"""The browser game as an app, on a real score board in headless chromium:
its web manifest passes chromium's installability checks (read through the
DevTools protocol); after one visit /play starts and plays with the network
off and the board stopped; a game finished offline waits in the page and is
sent only by the player's click once online again; and a new build replaces
the old one's files at the next visit, with no old file left or served.

Usage: app_offline.py BOARD DESKTOP_REPLAY_TOOL REPLAYS_DIR WEB_DIR SHOTS_DIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import game_keys  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from browser_pixels import browser, page_errors  # noqa: E402


def get(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.status, dict(answer.headers), answer.read()


class Board:
    """The board on one port throughout: the service worker belongs to its origin."""

    def __init__(self, program, work, port, shots):
        self.program, self.work, self.port = program, work, port
        self.log = open(os.path.join(shots, 'board.log'), 'a')
        self.process = None

    def start(self, web):
        self.process = subprocess.Popen([self.program, '--db', os.path.join(self.work, 'board.sqlite'),
                                         '--port', str(self.port), '--workers', '1', '--web', web],
                                        stderr=self.log)
        for _ in range(200):
            try:
                get(f'http://127.0.0.1:{self.port}/healthz')
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError('the board did not start')

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=30)
            self.process = None


def entries(base):
    return sum(len(b['entries']) for b in json.loads(get(base + '/api/boards')[2])['boards'])


def offline(driver, off):
    driver.execute_cdp_cmd('Network.enable', {})
    driver.execute_cdp_cmd('Network.emulateNetworkConditions', {
        'offline': off, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})


def worker_ready(driver):
    """Waits until the page is controlled by an active worker whose cache is
    filled; returns the cache names."""
    return driver.execute_async_script('''
        const done = arguments[0];
        (async () => {
          const registration = await navigator.serviceWorker.ready;
          for (let i = 0; i < 300 && !navigator.serviceWorker.controller; i++)
            await new Promise((r) => setTimeout(r, 100));
          done({ scope: registration.scope, controlled: !!navigator.serviceWorker.controller,
                 caches: await caches.keys() });
        })().catch((e) => done({ error: String(e) }));''')


def png_size(body):
    if body[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    return struct.unpack('>II', body[16:24])


def check_manifest(driver, base, prefix, failures):
    status, headers, body = get(base + prefix + 'manifest.webmanifest')
    if not headers.get('Content-Type', '').startswith('application/manifest+json'):
        failures.append(f'the manifest comes as {headers.get("Content-Type")}')
    manifest = json.loads(body)
    if manifest.get('start_url') != '/play' or manifest.get('display') != 'fullscreen':
        failures.append(f'the manifest starts at {manifest.get("start_url")} in {manifest.get("display")}')
    sizes = {}
    for icon in manifest.get('icons', []):
        sizes[icon['sizes']] = png_size(get(base + prefix + icon['src'])[2])
    if sizes != {'192x192': (192, 192), '512x512': (512, 512)}:
        failures.append(f'the manifest\'s icons are {sizes}')
    errors = driver.execute_cdp_cmd('Page.getInstallabilityErrors', {})
    if errors.get('installabilityErrors'):
        failures.append(f'chromium finds the app not installable: {errors["installabilityErrors"]}')
    else:
        print('installable: chromium reports no installability errors')
    app = driver.execute_cdp_cmd('Page.getAppManifest', {})
    if app.get('errors'):
        failures.append(f'chromium reads the manifest with errors: {app["errors"]}')


def lose_a_game(driver, failures, where):
    def hold(key, n):
        if not game_keys.hold(driver, [key], n):
            failures.append(f'{where}: the game stopped running')

    if not game_keys.at_main_menu(driver):
        failures.append(f'{where}: the game never reached its main menu')
        return False
    hold('x', 4)  # "Start Game"
    hold('x', 4)  # "Classic"
    hold(Keys.ARROW_RIGHT, 10)
    hold('x', 100)  # off the side
    # A ship that found rock on its way goes on until the game is over.
    for _ in range(4):
        if game_keys.wait_for(driver, 'return !document.getElementById("upload").hidden', 10):
            break
        game_keys.hold(driver, [Keys.ARROW_RIGHT, 'x'], 120)
    if not game_keys.wait_for(driver, 'return !document.getElementById("upload").hidden', 10):
        failures.append(f'{where}: no way to send the game once it was over')
        return False
    return True


def new_build(web, into):
    """The web build with one file changed and its worker's version with it,
    as scripts/web.sh would make it."""
    shutil.copytree(web, into)
    with open(os.path.join(into, 'play.css'), 'a') as f:
        f.write('/* the next build */\n')
    sw = open(os.path.join(into, 'sw.js')).read()
    start = sw.index("const VERSION = '") + len("const VERSION = '")
    old = sw[start:sw.index("'", start)]
    with open(os.path.join(into, 'sw.js'), 'w') as f:
        f.write(sw.replace(old, 'next' + old[4:]))
    return 'skerrow-' + old, 'skerrow-next' + old[4:]


def main():
    program, tool, replays, web, shots = sys.argv[1:6]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    work = tempfile.mkdtemp(prefix='skerrow-app-')
    port = game_keys.free_port()
    base = f'http://127.0.0.1:{port}'
    board = Board(program, work, port, shots)
    failures = []
    driver = None
    try:
        board.start(web)
        replay = os.path.join(replays, 'classic-easy.replay')
        upload = subprocess.run([tool, 'upload', '--server', base, replay], capture_output=True, text=True)
        assert upload.returncode == 0, upload.stdout + upload.stderr
        entry = json.loads(get(base + '/api/boards')[2])['boards'][0]['entries'][0]['id']
        page = get(base + '/play')[2].decode()
        prefix = page[page.find('/web/'):page.find('/', page.find('/web/') + 5) + 1]

        driver = browser()
        driver.get(base + '/play')
        check_manifest(driver, base, prefix, failures)
        ready = worker_ready(driver)
        if ready.get('error') or not ready.get('controlled') or ready.get('scope') != base + '/':
            failures.append(f'/play: no service worker over the site: {ready}')
        # A watch page seen once is there offline too, with its replay.
        driver.get(f'{base}/watch/{entry}')
        driver.execute_async_script(
            'const done = arguments[0]; skerrowWatch.ready.then(() => done(), () => done());')

        # The network off and the board gone: the play page still starts and plays.
        driver.get(base + '/play')
        game_keys.wait_frames(driver, 40)
        offline(driver, True)
        board.stop()
        driver.refresh()
        if not game_keys.wait_frames(driver, 80, 60):
            failures.append('/play offline: the game does not run')
        driver.save_screenshot(os.path.join(shots, 'play-offline.png'))
        if lose_a_game(driver, failures, '/play offline'):
            text = driver.find_element('id', 'sent').text
            if driver.find_element('id', 'send').is_enabled() or 'offline' not in text:
                failures.append(f'/play offline: a game over offline reads {text!r}, its button '
                                f'{"enabled" if driver.find_element("id", "send").is_enabled() else "disabled"}')
            driver.save_screenshot(os.path.join(shots, 'play-offline-game-over.png'))
            # Settings and records were kept in IndexedDB offline as online.
            if not game_keys.wait_for(driver, '''return skerrowGame.FS.readdir('/save').some(
                    (n) => /^replay[0-9]+$/.test(n))''', 10):
                failures.append('/play offline: the finished game\'s replay is not among the player\'s files')

            board.start(web)
            offline(driver, False)
            if not game_keys.wait_for(driver, 'return document.getElementById("send").disabled === false', 10):
                failures.append('/play online again: the waiting game is not offered')
            offered = driver.find_element('id', 'sent').text
            time.sleep(2)
            if entries(base) != 1:
                failures.append('/play online again: a game was sent without a click')
            driver.save_screenshot(os.path.join(shots, 'play-online-again.png'))
            driver.find_element('id', 'send').click()
            game_keys.wait_for(driver, 'return document.getElementById("sent").textContent.startsWith("Place")', 60)
            answer = driver.find_element('id', 'sent').text
            if not answer.startswith('Place ') or entries(base) != 2:
                failures.append(f'/play online again: offered {offered!r}, the click answered {answer!r}')
            else:
                print(f'a game finished offline, offered ({offered!r}) and sent by a click: {answer}')
        failures.extend(f'/play: {m}' for m in page_errors(driver) if 'ERR_INTERNET_DISCONNECTED' not in m
                        and 'ERR_CONNECTION_REFUSED' not in m)

        # The watch page seen before, offline.
        offline(driver, True)
        board.stop()
        driver.get(f'{base}/watch/{entry}')
        err = driver.execute_async_script(
            'const done = arguments[0]; skerrowWatch.ready.then(() => done(null), (e) => done(String(e)));')
        if err:
            failures.append(f'/watch/{entry} offline: {err}')

        # A new build: its first visit brings it whole and drops the old.
        old_cache, new_cache = new_build(web, os.path.join(work, 'web-next'))
        board.start(os.path.join(work, 'web-next'))
        offline(driver, False)
        driver.get(base + '/play')
        page = get(base + '/play')[2].decode()
        new_prefix = page[page.find('/web/'):page.find('/', page.find('/web/') + 5) + 1]
        game_keys.wait_for(driver, f'''return navigator.serviceWorker.controller &&
            navigator.serviceWorker.controller.scriptURL.endsWith("{new_prefix}sw.js")''', 60)
        # The old cache goes as the new worker takes over.
        end = time.time() + 10
        while True:
            names = driver.execute_async_script('const done = arguments[0]; caches.keys().then(done);')
            if names == [new_cache] or time.time() > end:
                break
            time.sleep(0.5)
        loaded = driver.execute_script(
            'return performance.getEntriesByType("resource").map((r) => new URL(r.name).pathname)'
            '.filter((p) => p.startsWith("/web/"))')
        stale = [p for p in loaded if not p.startswith(new_prefix)]
        if names != [new_cache] or stale or new_prefix == prefix:
            failures.append(f'a new build: caches {names} (want [{new_cache}]), files of another build {stale}')
        offline(driver, True)
        board.stop()
        driver.refresh()
        if not game_keys.wait_frames(driver, 40, 60):
            failures.append('/play offline after a new build: the game does not run')
        css = driver.execute_async_script(
            'const done = arguments[0]; fetch("play.css").then((r) => r.text()).then(done, (e) => done(String(e)));')
        if 'the next build' not in css:
            failures.append('/play offline after a new build: the old build\'s style sheet is served')
        else:
            print(f'a new build replaced the old at the next visit: cache {names}')
    finally:
        if driver:
            driver.quit()
        board.stop()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    if failures:
        sys.exit(1)
    print('installable, offline after one visit, and replaced whole by a new build')


if __name__ == '__main__':
    main()
