"""Racing ghosts in the browser, on a real score board, in headless chromium:
a daily climb played and sent from /play becomes the ghost the next climb on
/play flies beside the player (seen in the screenshot); /watch/ID?vs=ID2 plays
a game with another as its ghost, drawn as the desktop's `skerrow-replay
export --vs` draws that frame; a game of another course cannot race; the day
page offers to race the day again, and /play?day= races an earlier day.

Usage: ghosts.py BOARD DESKTOP_REPLAY_TOOL MEDIA_DIR REPLAYS_DIR WEB_DIR SHOTS_DIR
"""
import datetime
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
from browser_pixels import W, H, browser, canvas_rgb, page_errors, read_png, write_png  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# The ghosts' colours as the 16-bit screen holds them: the one to beat, the
# day's leader, the player's own best.
GHOSTS = [(41, 223, 255), (255, 203, 0), (255, 89, 255)]


def get(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.status, answer.read()


def status_of(url):
    try:
        return get(url)[0]
    except urllib.error.HTTPError as e:
        return e.code


def near(rgb, colour, slack=8):
    return all(abs(a - b) <= slack for a, b in zip(rgb, colour))


def daily_climb(driver, failures, what, turn, shots=None, shot=None):
    """From the main menu, the start menu's Daily Climb, flown off the side;
    with shot, the canvas a few frames in is written there and returned."""
    def hold(keys, n):
        if not game_keys.hold(driver, keys, n):
            failures.append(f'{what}: the game stopped running')

    hold(['x'], 4)  # "Start Game"
    for _ in range(3):
        hold([Keys.ARROW_DOWN], 4)
    hold(['x'], 4)  # "Daily Climb"
    seen = None
    if shot:
        game_keys.wait_frames(driver, 6)
        seen = canvas_rgb(driver)
        write_png(os.path.join(shots, shot), W, H, seen)
    hold([turn], 8)
    hold(['x'], 100)  # off the side
    return seen


def send(driver, failures, what):
    upload = driver.find_element('id', 'upload')
    end = time.time() + 30
    while time.time() < end and not upload.is_displayed():
        time.sleep(0.2)
    if not upload.is_displayed():
        failures.append(f'{what}: no way to send the game once it was over')
        return ''
    driver.find_element('id', 'send').click()
    end = time.time() + 60
    # "Sending…" until the board answers: the page signs the game first.
    while time.time() < end and driver.find_element('id', 'sent').text in ('', 'Sending\u2026'):
        time.sleep(0.2)
    return driver.find_element('id', 'sent').text


def open_play(driver, url, failures, what):
    driver.get(url)
    if not game_keys.at_main_menu(driver):
        failures.append(f'{what}: the game never reached its main menu')
        return False
    err = driver.execute_async_script(
        'const done = arguments[0]; Promise.resolve(skerrowGhosts.fetched).then(() => done(null), '
        '(e) => done(String(e)));')
    if err:
        failures.append(f'{what}: the ghosts were not fetched: {err}')
    return True


def main():
    board, tool, media, replays, web, shots = sys.argv[1:7]
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    work = tempfile.mkdtemp(prefix='skerrow-ghosts-')
    port = game_keys.free_port()
    base = f'http://127.0.0.1:{port}'
    log = open(os.path.join(shots, 'board.log'), 'w')
    server = subprocess.Popen([board, '--db', os.path.join(work, 'board.sqlite'), '--port', str(port),
                               '--workers', '1', '--web', web], stderr=log)
    today = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d')
    failures = []
    driver = None
    try:
        for _ in range(100):
            try:
                get(base + '/healthz')
                break
            except OSError:
                time.sleep(0.1)
        driver = browser()

        # A first climb of the day, sent: the day's leader.
        if open_play(driver, base + '/play', failures, 'first climb'):
            daily_climb(driver, failures, 'first climb', Keys.ARROW_RIGHT)
            answer = send(driver, failures, 'first climb')
            if 'daily climb of ' + today not in answer:
                failures.append(f'first climb: the board answered {answer!r}')
        ghosts = json.loads(get(f'{base}/api/daily/{today}/ghosts?skill=easy')[1])
        first = ghosts.get('leader') or {}
        if not first.get('id'):
            failures.append(f'the day\'s ghosts name no leader: {ghosts}')

        # The next climb flies it: fetched into the game's folder, drawn beside the ship.
        if first.get('id') and open_play(driver, f'{base}/play?day={today}', failures, 'raced climb'):
            stored = driver.execute_script(
                f'try {{ return skerrowGame.FS.readdir("/save/ghosts/{today}"); }} catch (e) {{ return []; }}')
            if f'{first["id"]}.replay' not in stored:
                failures.append(f'raced climb: the leader was not fetched into ghosts/{today}: {stored}')
            seen = daily_climb(driver, failures, 'raced climb', Keys.ARROW_LEFT, shots, 'raced-climb.png')
            # The day's leader is the player's own first climb: it flies once, as their best.
            lit = sum(1 for i in range(W * 224) if any(near(seen[i * 3:i * 3 + 3], c) for c in GHOSTS))
            if lit < 20:
                failures.append(f'raced climb: no ghost on the screen ({lit} pixels of a ghost\'s colour)')
            else:
                print(f'raced climb: the first climb flies beside the player ({lit} pixels of its colour)')
            answer = send(driver, failures, 'raced climb')
            if 'daily climb of ' + today not in answer:
                failures.append(f'raced climb: the board answered {answer!r}')
        failures.extend(f'/play: {m}' for m in page_errors(driver))

        # A day's game watched against another of the day, as the desktop draws it.
        entries = json.loads(get(f'{base}/api/daily/{today}')[1])['boards']['easy']
        if len(entries) < 2:
            failures.append(f'the day\'s board holds {len(entries)} games, not 2')
        else:
            watched, rival = entries[1]['id'], entries[0]['id']
            driver.get(f'{base}/watch/{watched}?vs={rival}&at=0.5')
            err = driver.execute_async_script(
                'const done = arguments[0]; skerrowWatch.ready.then(() => done(null), (e) => done(String(e)));')
            if err:
                failures.append(f'/watch/{watched}?vs={rival}: {err}')
            else:
                time.sleep(0.5)
                files = {}
                for entry in (watched, rival):
                    files[entry] = os.path.join(work, f'{entry}.replay')
                    open(files[entry], 'wb').write(get(f'{base}/replays/{entry}')[1])
                want_png = os.path.join(shots, 'vs-desktop.png')
                subprocess.run([tool, 'export', '-o', want_png, '--at', '0.5', '--vs', files[rival],
                                '--game-folder', media, files[watched]], check=True)
                _, _, want = read_png(want_png)
                got = canvas_rgb(driver)
                write_png(os.path.join(shots, 'vs-browser.png'), W, H, got)
                differ = sum(1 for i in range(W * H) if got[i * 3:i * 3 + 3] != want[i * 3:i * 3 + 3])
                if differ:
                    failures.append(f'/watch/{watched}?vs={rival}: {differ} pixels differ from the desktop export')
                lit = sum(1 for i in range(W * 224) if near(got[i * 3:i * 3 + 3], GHOSTS[0]))
                if lit < 20:
                    failures.append(f'/watch/{watched}?vs={rival}: no ghost on the screen')
                page = driver.page_source
                if f'/watch/{rival}' not in page:
                    failures.append('the raced watch page does not name its rival')
            failures.extend(f'/watch: {m}' for m in page_errors(driver))
            # The watch page of a day's game offers the day's others to race.
            page = get(f'{base}/watch/{rival}')[1].decode()
            if f'/watch/{rival}?vs={watched}' not in page:
                failures.append(f'/watch/{rival} offers no race against {watched}')

            # A game of another course cannot race, and says so in one line.
            upload = subprocess.run([tool, 'upload', '--server', base, os.path.join(replays, 'classic-easy.replay')],
                                    capture_output=True, text=True)
            other = json.loads(get(base + '/api/boards/classic/easy')[1])['entries']
            other = [e['id'] for e in other if e['id'] not in (watched, rival)]
            if not other:
                failures.append('the stored game is not on the board: ' + upload.stdout + upload.stderr)
            elif status_of(f'{base}/watch/{watched}?vs={other[0]}') != 400:
                failures.append(f'/watch/{watched}?vs={other[0]}: a game of another course is not refused with 400')
            if status_of(f'{base}/watch/{watched}?vs=999') != 404:
                failures.append(f'/watch/{watched}?vs=999: no 404 for an entry that is not there')

        # The day page races the day again; /play?day= races an earlier day.
        day_page = get(f'{base}/daily/{today}')[1].decode()
        if f'/play?day={today}' not in day_page:
            failures.append('the day page has no Race this day')
        earlier = (datetime.date.fromisoformat(today) - datetime.timedelta(days=3)).isoformat()
        if open_play(driver, f'{base}/play?day={earlier}', failures, f'/play?day={earlier}'):
            day = driver.execute_script('return skerrowGhosts.day()')
            if day != earlier:
                failures.append(f'/play?day={earlier} races {day}')
            daily_climb(driver, failures, 'earlier day', Keys.ARROW_RIGHT)
            answer = send(driver, failures, 'earlier day')
            if 'daily climb of' in answer or 'Classic' not in answer:
                failures.append(f'/play?day={earlier}: a game of an earlier day stood on {answer!r}')
            print(f'/play?day={earlier}: sent as {answer!r}')
        driver.save_screenshot(os.path.join(shots, 'earlier-day.png'))
        failures.extend(f'/play?day=: {m}' for m in page_errors(driver))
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
    print('ghosts race in the browser: /play, /watch?vs=, the day page')


if __name__ == '__main__':
    main()
