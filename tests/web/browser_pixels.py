"""The browser build in headless chromium, under the pages' content security
policy: the replay page shows every golden replay at several moments pixel for
pixel as the desktop `skerrow-replay export --at` draws them, and the game page
starts, answers keys and keeps the player's files across a reload.

Usage: browser_pixels.py WEB_DIR DESKTOP_REPLAY_TOOL MEDIA_DIR REPLAYS_DIR SHOTS_DIR
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.options import Options  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# Seconds into each replay: its first frame, early flight, and deep into the
# game (the exporter clamps nothing: each is before every golden replay's end).
MOMENTS = [0, 0.5, 3, 12.5, 30, 52]
# A frame played to, 27 frames on from 12.5 s.
PLAYED_TO = 527
W, H = 320, 240


def read_png(path):
    """(width, height, RGB bytes) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path + ': not a PNG'
    pos, idat, width = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, path + ': unexpected PNG kind'
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    rgb = bytearray()
    for line in rows:
        if channels == 3:
            rgb += line
        else:
            for x in range(width):
                rgb += line[x * 4:x * 4 + 3]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\0' + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def browser():
    options = Options()
    for arg in ('--headless=new', '--no-sandbox', '--disable-gpu', '--window-size=800,700',
                '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required'):
        options.add_argument(arg)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def canvas_rgb(driver):
    """The canvas's pixels as RGB bytes, read back from the page."""
    b64 = driver.execute_script('''
        const c = document.getElementById('screen');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = '';
        for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
        return btoa(s);''')
    return base64.b64decode(b64)


def page_errors(driver):
    """Console errors and content security policy reports, less the missing favicon."""
    return [e['message'] for e in driver.get_log('browser')
            if e['level'] == 'SEVERE' and 'favicon.ico' not in e['message']]


def check_replays(driver, base, tool, media, replays, shots, failures):
    for name in sorted(os.listdir(replays)):
        if not name.endswith('.replay'):
            continue
        stem = name[:-len('.replay')]
        driver.get(f'{base}/watch.html?replay=replays/{name}')
        err = driver.execute_async_script(
            'const done = arguments[0]; skerrowWatch.ready.then(() => done(null), (e) => done(String(e)));')
        if err:
            failures.append(f'{name}: the replay page did not open it: {err}')
            continue
        driver.execute_script('skerrowWatch.pause()')
        # Each moment reached by a seek, and one more by playing on from the
        # one before it, frame by frame as the page plays.
        for at, played in [(m, 0) for m in MOMENTS] + [(PLAYED_TO / 40, PLAYED_TO - 500)]:
            want_png = os.path.join(shots, f'{stem}-{at}-desktop.png')
            subprocess.run([tool, 'export', '-o', want_png, '--at', str(at), '--game-folder', media,
                            os.path.join(replays, name)], check=True)
            width, height, want = read_png(want_png)
            assert (width, height) == (W, H), want_png
            frame = round(at * 40)
            if played:
                driver.execute_script(f'skerrowWatch.seek({frame - played})')
                for _ in range(played):
                    driver.execute_script('skerrowWatch.stepTimed()')
                shown = driver.execute_script('return skerrowWatch.frame()')
            else:
                shown = driver.execute_script(f'return skerrowWatch.seek({frame})')
            got = canvas_rgb(driver)
            write_png(os.path.join(shots, f'{stem}-{at}-browser.png'), W, H, got)
            if shown != frame:
                failures.append(f'{name} at {at} s: the page stands at frame {shown}, not {frame}')
                continue
            differ = [i for i in range(W * H) if got[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3]]
            if differ:
                x, y = differ[0] % W, differ[0] // W
                failures.append(f'{name} at {at} s: {len(differ)} pixels differ from the desktop export, '
                                f'the first at ({x}, {y}): {tuple(got[differ[0] * 3:differ[0] * 3 + 3])} '
                                f'instead of {tuple(want[differ[0] * 3:differ[0] * 3 + 3])}')
            else:
                print(f'{name} at {at} s: the same {W}x{H} pixels as the desktop export')
        failures.extend(f'{name}: {m}' for m in page_errors(driver))


def check_game_page(driver, base, shots, failures):
    driver.get(f'{base}/index.html')

    def wait_for(script, what, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if driver.execute_script(script):
                return True
            time.sleep(0.1)
        failures.append('game page: ' + what)
        return False

    def frames():
        return driver.execute_script('return window.skerrowGame && skerrowGame._skerrow_frames_run ? '
                                     'skerrowGame._skerrow_frames_run() : 0')

    def wait_frames(n, what='the game stopped running frames'):
        # Counted in the game's own frames: a busy machine slows the page,
        # never the game's steps.
        start = frames()
        return wait_for(f'return skerrowGame._skerrow_frames_run() >= {start + n}', what)

    def press(key, last=False):
        # Held for a few frames, as a finger would: a press and release within
        # one 25 ms frame is never seen by the game, on the desktop either.
        ActionChains(driver).key_down(key).perform()
        if last:
            # The game may end on this press: no frames to count then.
            time.sleep(0.5)
            ActionChains(driver).key_up(key).perform()
            return
        wait_frames(4)
        ActionChains(driver).key_up(key).perform()
        wait_frames(4)

    def main_menu():
        # The intro (126 frames) gives way to the main menu by itself.
        ok = wait_for('return !!window.skerrowGame && !!skerrowGame._skerrow_frames_run && '
                      'skerrowGame._skerrow_frames_run() >= 200', 'the game never reached its main menu', 30)
        driver.find_element('id', 'screen').click()
        return ok

    if not main_menu():
        return
    menu = canvas_rgb(driver)
    driver.save_screenshot(os.path.join(shots, 'game-menu.png'))
    if len(set(menu[i:i + 3] for i in range(0, len(menu), 3 * 97))) < 8:
        failures.append('game page: the canvas shows no picture')
    wait_frames(10)
    if canvas_rgb(driver) == menu:
        failures.append('game page: the picture on the canvas does not move on')
    # Into a game: the page pulls the mixer's samples, and they are not silence.
    for _ in range(3):
        press('x')
    wait_frames(40)
    driver.save_screenshot(os.path.join(shots, 'game-started.png'))
    sound = driver.execute_script('return skerrowSound()')
    if not sound or sound['state'] != 'running' or sound['pulled'] < 22050 or sound['peak'] <= 0:
        failures.append(f'game page: no sound plays in a game ({sound})')
    scale = driver.execute_script(
        'const c = document.getElementById("screen"); return [c.clientWidth / 320, c.clientHeight / 240]')
    if scale[0] != scale[1] or scale[0] != int(scale[0]) or scale[0] < 1:
        failures.append(f'game page: the canvas is scaled {scale}, not by one whole number')
    # A reload starts the game again in the player's folder, the media linked in.
    driver.refresh()
    if wait_for('return !!window.skerrowGame && !!skerrowGame.FS && skerrowGame.FS.cwd() === "/save"',
                'the game did not start again after a reload'):
        for path in ('/save/Images', '/save/font/Digirtu_.ttf'):
            if not driver.execute_script(f'return skerrowGame.FS.analyzePath("{path}").exists'):
                failures.append(f'game page: {path} is not found after a reload')
        # Exit, the main menu's last row: the game saves its settings, the page
        # keeps them, and the next visit reads them.
        main_menu()
        for _ in range(7):
            press(Keys.ARROW_DOWN)
        press('x', last=True)
        if wait_for('return document.getElementById("status").textContent.startsWith("Thanks for playing")',
                    'Exit in the main menu did not end the game', 5):
            read = ('return skerrowGame.FS.analyzePath("/save/Skerrow.cfg").exists ? '
                    'Array.from(skerrowGame.FS.readFile("/save/Skerrow.cfg")) : null')
            saved = driver.execute_script(read)
            if not saved:
                failures.append('game page: no settings file written at the exit')
            time.sleep(1)
            driver.refresh()
            if wait_for('return !!window.skerrowGame && !!skerrowGame.FS && skerrowGame.FS.cwd() === "/save"',
                        'the game did not start again after its exit and a reload'):
                kept = driver.execute_script(read)
                if kept != saved:
                    failures.append('game page: the settings saved at the exit were not kept across a reload')
    failures.extend('game page: ' + m for m in page_errors(driver))


def main():
    web, tool, media, replays, shots = sys.argv[1:6]
    if not os.path.isfile(os.path.join(web, 'skerrow.wasm')):
        print(f'FAIL: no browser build in {web}: run scripts/web.sh')
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    site = tempfile.mkdtemp(prefix='skerrow-web-site-')
    try:
        for entry in os.listdir(web):
            os.symlink(os.path.join(os.path.abspath(web), entry), os.path.join(site, entry))
        os.symlink(os.path.abspath(replays), os.path.join(site, 'replays'))
        server = serve.start(site)
        base = f'http://127.0.0.1:{server.server_port}'
        driver = browser()
        failures = []
        try:
            check_replays(driver, base, tool, media, replays, shots, failures)
            check_game_page(driver, base, shots, failures)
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
