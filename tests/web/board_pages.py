"""The browser game as a real score board serves it, in headless chromium: the
board's watch page plays an entry's replay from the board, opened at a shared
moment (?t=S&paused) and drawn as the desktop draws that frame; the game's
files come under one content-named folder, compressed and kept for a year,
under the board's content security policy; and the board's play page starts
the game with the media the watch page left in the browser's cache.

Usage: board_pages.py BOARD DESKTOP_REPLAY_TOOL MEDIA_DIR REPLAYS_DIR WEB_DIR SHOTS_DIR
"""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import game_keys  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from browser_pixels import W, H, browser, canvas_rgb, page_errors, read_png, write_png  # noqa: E402


def get(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.status, dict(answer.headers), answer.read()


def play_lose_and_send(driver, base, shots, failures):
    """A game played on the board's play page: started from the menus, flown off
    the side until it is over, sent with the page's button, and found on the board."""
    def hold(key, n):
        if not game_keys.hold(driver, [key], n):
            failures.append('/play: the game stopped running')

    if not game_keys.at_main_menu(driver):
        failures.append('/play: the game never reached its main menu')
        return
    hold('x', 4)  # "Start Game"
    hold('x', 4)  # "Classic"
    hold(Keys.ARROW_RIGHT, 10)
    hold('x', 100)  # off the side
    upload = driver.find_element('id', 'upload')
    end = time.time() + 30
    while time.time() < end and not upload.is_displayed():
        time.sleep(0.2)
    driver.save_screenshot(os.path.join(shots, 'play-game-over.png'))
    if not upload.is_displayed():
        failures.append('/play: no way to send the game once it was over')
        return
    driver.find_element('id', 'send').click()
    end = time.time() + 60
    # "Sending…" until the board answers: the page signs the game first.
    while time.time() < end and driver.find_element('id', 'sent').text in ('', 'Sending\u2026'):
        time.sleep(0.2)
    answer = driver.find_element('id', 'sent').text
    driver.save_screenshot(os.path.join(shots, 'play-sent.png'))
    boards = json.loads(get(base + '/api/boards')[2])['boards']
    classic_easy = [b for b in boards if b['variant'] == 'Classic' and b['skill'] == 'Easy'][0]['entries']
    if not answer.startswith('Place ') or len(classic_easy) != 2:
        failures.append(f'/play: the board\'s answer reads {answer!r}; Classic Easy holds {len(classic_easy)} entries')
    else:
        print(f'/play: a game lost and sent: {answer}')


def main():
    board, tool, media, replays, web, shots = sys.argv[1:7]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    work = tempfile.mkdtemp(prefix='skerrow-board-web-')
    port = game_keys.free_port()
    base = f'http://127.0.0.1:{port}'
    log = open(os.path.join(shots, 'board.log'), 'w')
    server = subprocess.Popen([board, '--db', os.path.join(work, 'board.sqlite'), '--port', str(port),
                               '--workers', '1', '--web', web], stderr=log)
    failures = []
    driver = None
    try:
        for _ in range(100):
            try:
                get(base + '/healthz')
                break
            except OSError:
                time.sleep(0.1)
        replay = os.path.join(replays, 'classic-easy.replay')
        upload = subprocess.run([tool, 'upload', '--server', base, replay], capture_output=True, text=True)
        assert upload.returncode == 0, upload.stdout + upload.stderr
        entry = json.loads(get(base + '/api/boards')[2])['boards'][0]['entries'][0]['id']

        # The files: one content-named folder, each compressed and kept for a year.
        status, headers, page = get(base + '/play')
        policy = headers.get('Content-Security-Policy', '')
        for needed in ("script-src 'self' 'wasm-unsafe-eval'", "default-src 'self'", "base-uri 'self'"):
            if needed not in policy:
                failures.append(f'/play: the policy lacks {needed}: {policy}')
        text = page.decode()
        prefix = text[text.find('/web/'):text.find('/', text.find('/web/') + 5) + 1]
        if not prefix.startswith('/web/') or len(prefix) < 10:
            failures.append('/play names no content-named folder')
        total = len(page)
        for name in ('skerrow.js', 'skerrow.wasm', 'media.data', 'play.js', 'screen.js', 'keys.js', 'play.css'):
            status, headers, body = get(base + prefix + name, {'Accept-Encoding': 'gzip'})
            total += len(body)
            if 'immutable' not in headers.get('Cache-Control', ''):
                failures.append(f'{name}: not kept for long: {headers.get("Cache-Control")}')
            want = open(os.path.join(web, name), 'rb').read()
            got = gzip.decompress(body) if headers.get('Content-Encoding') == 'gzip' else body
            if got != want:
                failures.append(f'{name}: the board serves other bytes than the web build')
        print(f'first visit to /play: {total} bytes as sent')
        try:
            get(base + '/web/0000000000000000/skerrow.wasm')
            failures.append('a folder of another build answers')
        except urllib.error.HTTPError as e:
            if e.code != 404:
                failures.append(f'another build\'s folder: {e.code}, not 404')

        driver = browser()
        # A shared moment: the watch page stands still at 12.5 s, drawn as the desktop draws it.
        driver.get(f'{base}/watch/{entry}?t=12.5&paused')
        err = driver.execute_async_script(
            'const done = arguments[0]; skerrowWatch.ready.then(() => done(null), (e) => done(String(e)));')
        if err:
            failures.append(f'/watch/{entry}: the replay did not open: {err}')
        else:
            time.sleep(0.5)
            shown = driver.execute_script('return skerrowWatch.frame()')
            if shown != 500:
                failures.append(f'/watch/{entry}?t=12.5&paused stands at frame {shown}, not 500')
            want_png = os.path.join(shots, 'watch-12.5-desktop.png')
            subprocess.run([tool, 'export', '-o', want_png, '--at', '12.5', '--game-folder', media, replay],
                           check=True)
            _, _, want = read_png(want_png)
            got = canvas_rgb(driver)
            write_png(os.path.join(shots, 'watch-12.5-browser.png'), W, H, got)
            differ = sum(1 for i in range(W * H) if got[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3])
            if differ:
                failures.append(f'/watch/{entry} at 12.5 s: {differ} pixels differ from the desktop export')
        driver.save_screenshot(os.path.join(shots, 'watch-page.png'))
        failures.extend(f'/watch/{entry}: {m}' for m in page_errors(driver))

        driver.get(f'{base}/play')
        running = ('return !!(window.skerrowGame && skerrowGame._skerrow_frames_run && '
                   'skerrowGame._skerrow_frames_run() > 40)')
        end = time.time() + 30
        while time.time() < end and not driver.execute_script(running):
            time.sleep(0.2)
        if not driver.execute_script(running):
            failures.append('/play: the game does not run')
        else:
            # The watch page loaded the same media: the play page finds them cached.
            media_sent = driver.execute_script(
                'return performance.getEntriesByType("resource").filter((r) => r.name.endsWith("/media.data"))'
                '.map((r) => r.transferSize)')
            if media_sent != [0]:
                failures.append(f'/play after a watch page: the media came over the network again ({media_sent})')
            play_lose_and_send(driver, base, shots, failures)
        driver.save_screenshot(os.path.join(shots, 'play-page.png'))
        failures.extend(f'/play: {m}' for m in page_errors(driver))
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print('FAIL: ' + f)
    if failures:
        sys.exit(1)
    print('the board serves the browser game: watch and play pages')


if __name__ == '__main__':
    main()
