"""A game played in the browser is the game its replay file holds: an Arcade
game played in headless chromium by keys (turns, thrust, blast, a pause, three
ships flown off the side) takes the state digest of every frame as it is
played; the replay file the page keeps is then verified by the desktop's
`skerrow-replay verify --digest` and by the same tool built for node, and all
three give the same digest for every frame.

Usage: live_digests.py WEB_DIR DESKTOP_REPLAY_TOOL SHOTS_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402
from browser_pixels import browser, page_errors  # noqa: E402
from game_keys import at_main_menu, hold, wait_for  # noqa: E402

from selenium.webdriver.common.keys import Keys  # noqa: E402

REPLAY_FILES = 'return skerrowGame.FS.readdir("/save").filter((n) => /^replay[0-9]+$/.test(n))'
UNBEATABLE_TABLES = '''
    const FS = skerrowGame.FS;
    if (!FS.analyzePath('/save/HiScore').exists) FS.mkdir('/save/HiScore');
    ['cle', 'clh', 'are', 'arh', 'ade', 'adh'].forEach((key, table) => {
        const entry = new Uint8Array(52), view = new DataView(entry.buffer);
        view.setUint32(8, 0xFFFFFFFF, true);
        view.setInt32(24, 1 + (table >> 1), true);
        view.setInt32(28, table & 1, true);
        for (let place = 1; place <= 5; place++) FS.writeFile('/save/HiScore/' + key + '0' + place, entry);
    });'''
DIGESTS = '''
    const g = skerrowGame, at = g._skerrow_digests();
    let end = at;
    while (g.HEAPU8[end]) end++;
    return new TextDecoder().decode(g.HEAPU8.subarray(at, end)).split('\\n').filter((l) => l);'''


def tool_digests(command, path):
    run = subprocess.run(command + ['verify', '--digest', path], capture_output=True, text=True)
    frames = [line.split('\t')[2] for line in run.stdout.splitlines() if '\tframe ' in line]
    return run.returncode, frames, run.stdout.splitlines()[-1:] + run.stderr.splitlines()


def play(driver, failures):
    def keys(*held, frames):
        if not hold(driver, held, frames, after=3):
            failures.append('the game stopped running')

    if not at_main_menu(driver):
        failures.append('the game never reached its main menu')
        return False
    # Tables whose every place is out of reach: the live game then ends on
    # the game-over screen as its replay does, not on the high score page.
    driver.execute_script(UNBEATABLE_TABLES)
    driver.execute_script('skerrowGame._skerrow_take_digests(1)')
    keys('x', frames=4)  # "Start Game"
    keys(Keys.ARROW_DOWN, frames=4)
    keys('x', frames=4)  # "Arcade"
    keys('x', Keys.ARROW_LEFT, frames=12)
    keys('x', 'c', frames=20)
    keys(Keys.SPACE, frames=4)  # the pause menu for a while, then "Resume"
    keys(Keys.ARROW_DOWN, frames=4)
    keys(Keys.ARROW_UP, frames=4)
    keys('x', frames=3)
    keys('z', Keys.ARROW_RIGHT, frames=10)
    # Each round turns the ship a third of a turn on: within a few rounds it
    # points sideways and leaves the screen, else the countdown ends the ship.
    end = time.time() + 240
    while time.time() < end and not driver.execute_script(REPLAY_FILES + '.length'):
        keys(Keys.ARROW_RIGHT, frames=10)  # a quarter turn, then off the side
        keys('x', frames=80)
    if not wait_for(driver, REPLAY_FILES + '.length'):
        failures.append('no replay was written when the game was over')
        return False
    return True


def main():
    web, desktop, shots = sys.argv[1:4]
    node_tool = os.path.join(web, 'skerrow-replay.js')
    if not os.path.isfile(node_tool):
        print(f'FAIL: no browser build in {web}: run scripts/web.sh')
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    server = serve.start(web)
    base = f"http://127.0.0.1:{server.server_port}"
    driver = browser()
    failures = []
    try:
        driver.get(base + '/index.html')
        if play(driver, failures):
            driver.save_screenshot(os.path.join(shots, 'game-over.png'))
            live = driver.execute_script(DIGESTS)
            name = driver.execute_script(REPLAY_FILES)[0]
            path = os.path.join(shots, 'browser.replay')
            with open(path, 'wb') as f:
                f.write(bytes(driver.execute_script(f'return Array.from(skerrowGame.FS.readFile("/save/{name}"))')))
            status, on_desktop, said = tool_digests([desktop], path)
            node_status, under_node, node_said = tool_digests(['node', node_tool], path)
            if status != 0:
                failures.append(f'the desktop tool finds the browser\'s replay bad (exit {status}): {said}')
            if node_status != status or under_node != on_desktop:
                failures.append(f'under node the replay verifies otherwise: exit {node_status}, {len(under_node)} '
                                f'frames against {len(on_desktop)}: {node_said}')
            if len(live) < 200 or live != on_desktop:
                first = next((i for i, (a, b) in enumerate(zip(live, on_desktop)) if a != b),
                             min(len(live), len(on_desktop)))
                failures.append(f'the game in the browser took {len(live)} frames, the desktop replays '
                                f'{len(on_desktop)}; first difference at frame {first + 1}')
            else:
                print(f'ok: {len(live)} frames played in chromium, every digest the desktop\'s and node\'s '
                      f'({said[0].strip()})')
        failures.extend(page_errors(driver))
    finally:
        driver.quit()
        server.shutdown()
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
