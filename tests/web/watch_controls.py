"""The replay page's controls in headless chromium: keys, buttons, the timeline
dragged by the pointer and ?t= links, each checked by the frame the page says it
shows and, at a few places, by the canvas pixel for pixel against the desktop
`skerrow-replay export --at`.

Usage: watch_controls.py WEB_DIR DESKTOP_REPLAY_TOOL MEDIA_DIR REPLAYS_DIR SHOTS_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve  # noqa: E402
from browser_pixels import W, H, browser, canvas_rgb, page_errors, read_png  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

REPLAY = 'classic-easy.replay'
# Its last frame: the game over screen's, after 2048 frames of record.
END = 2109


class Page:
    def __init__(self, driver, base, tool, media, replays, shots, failures):
        self.driver, self.base, self.tool, self.media = driver, base, tool, media
        self.replays, self.shots, self.failures = replays, shots, failures

    def open(self, query, page=None):
        self.driver.get(f'{self.base}/{page}?{query}' if page else
                        f'{self.base}/watch.html?replay=replays/{REPLAY}{query}')
        err = self.driver.execute_async_script(
            'const done = arguments[0]; skerrowWatch.ready.then(() => done(null), (e) => done(String(e)));')
        if err:
            self.failures.append(f'{query}: the page did not open the replay: {err}')
        return not err

    def text(self, id_):
        return self.driver.find_element('id', id_).text

    def shown_frame(self):
        """The frame number the page shows its viewer."""
        words = self.text('frame').split()
        return int(words[1]) if len(words) == 2 and words[0] == 'frame' else None

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def expect_frame(self, what, want):
        got = self.shown_frame()
        inner = self.driver.execute_script('return skerrowWatch.frame()')
        bar = int(self.driver.find_element('id', 'timeline').get_attribute('value'))
        if got != want or inner != want or bar != want:
            self.failures.append(f'{what}: the page shows frame {got} (is at {inner}, the timeline at {bar}), '
                                 f'not {want}')
            return False
        return True

    def expect_pixels(self, what, frame):
        """The canvas against the desktop export of the same moment."""
        png = os.path.join(self.shots, f'controls-{frame}-desktop.png')
        subprocess.run([self.tool, 'export', '-o', png, '--at', f'{frame / 40:.3f}', '--game-folder', self.media,
                        os.path.join(self.replays, REPLAY)], check=True)
        width, height, want = read_png(png)
        got = canvas_rgb(self.driver)
        differ = sum(1 for i in range(0, W * H * 3, 3) if got[i:i + 3] != want[i:i + 3])
        if (width, height) != (W, H) or differ:
            self.failures.append(f'{what}: {differ} pixels at frame {frame} differ from the desktop export')


def check_keys(page):
    """The desktop player's keys, from a paused start by a ?t= link."""
    if not page.open('&t=12.5&paused'):
        return
    page.expect_frame('?t=12.5&paused', 500)
    page.expect_pixels('?t=12.5&paused', 500)
    if not page.driver.execute_script('return skerrowWatch.paused()'):
        page.failures.append('?t=12.5&paused: the page plays')
    time.sleep(0.5)
    page.expect_frame('?t=12.5&paused, half a second later', 500)
    if page.text('elapsed') != '0:12' or page.text('total') != '0:52':
        page.failures.append(f'?t=12.5&paused: the times read {page.text("elapsed")} / {page.text("total")}, '
                             'not 0:12 / 0:52')
    page.driver.find_element('id', 'screen').click()
    # Each key and where it leaves the paused page.
    for key, name, frame in [('.', 'the frame key', 501), ('.', 'the frame key again', 502),
                             (Keys.ARROW_RIGHT, 'Right', 902), (Keys.ARROW_LEFT, 'Left', 502),
                             (Keys.ARROW_LEFT, 'Left past the start', 102), (Keys.ARROW_LEFT, 'Left at the start', 0),
                             (Keys.ARROW_RIGHT * 6, 'Right past the end', END), ('.', 'the frame key at the end', END),
                             (Keys.ARROW_LEFT, 'Left from the end', END - 400)]:
        page.press(key)
        page.expect_frame(name, frame)
    page.expect_pixels('after the keys', END - 400)
    # Speeds step by two, held at 1/4 and 16.
    for key, times, want in [(Keys.ARROW_UP, 1, '2\u00d7'), (Keys.ARROW_UP, 5, '16\u00d7'),
                             (Keys.ARROW_DOWN, 4, '1\u00d7'), (Keys.ARROW_DOWN, 4, '1/4\u00d7'),
                             (Keys.ARROW_UP, 2, '1\u00d7')]:
        page.press(key * times)
        if page.text('speed') != want:
            page.failures.append(f'{times} x {"Up" if key == Keys.ARROW_UP else "Down"}: speed {page.text("speed")}'
                                 f', not {want}')
    # Space plays at the speed chosen, Space again stands still: from far
    # enough back that a slow second on a busy machine does not reach the end.
    page.press(Keys.ARROW_LEFT * 3)
    page.expect_frame('Left three times', END - 1600)
    page.press(Keys.ARROW_UP * 3)
    start = page.shown_frame()
    began = time.time()
    page.press(' ')
    time.sleep(1)
    page.press(' ')
    took = time.time() - began
    moved = page.shown_frame() - start
    # At 8 times, 320 frames a second, never more; well over the 40 of 1x
    # even on a busy machine.
    if not 100 <= moved <= 320 * took + 16:
        page.failures.append(f'Space, {took:.2f} s at 8x, Space: {moved} frames played')
    if not page.driver.execute_script('return skerrowWatch.paused()'):
        page.failures.append('the second Space did not pause')
    time.sleep(0.3)
    page.expect_frame('paused again', start + moved)


def check_buttons(page):
    """Each button, clicked by the pointer, and the same keyboard-reachable."""
    if not page.open('&t=20&paused'):
        return
    click = lambda id_: page.driver.find_element('id', id_).click()  # noqa: E731
    for button, frame in [('step', 801), ('forward', 1201), ('back', 801), ('back', 401)]:
        click(button)
        page.expect_frame(f'the {button} button', frame)
    for button, want in [('faster', '2\u00d7'), ('slower', '1\u00d7'), ('slower', '1/2\u00d7')]:
        click(button)
        if page.text('speed') != want:
            page.failures.append(f'the {button} button: speed {page.text("speed")}, not {want}')
    click('pause')
    if page.driver.execute_script('return skerrowWatch.paused()'):
        page.failures.append('the play button did not play')
    if page.driver.find_element('id', 'pause').text != 'Pause':
        page.failures.append('the play button does not turn into a pause button while playing')
    click('pause')
    if not page.driver.execute_script('return skerrowWatch.paused()'):
        page.failures.append('the pause button did not pause')
    # Tab reaches the timeline and every button, each with a name.
    names = page.driver.execute_script('''
        const out = [];
        for (const e of document.querySelectorAll('#controls button, #controls input')) {
          const label = e.labels && e.labels.length ? e.labels[0].textContent : e.getAttribute('aria-label');
          out.push([e.id, e.tabIndex, (label || e.textContent).trim()]);
        }
        return out;''')
    for id_, tab, label in names:
        if tab < 0 or not label:
            page.failures.append(f'#{id_} is not keyboard reachable with a name (tabIndex {tab}, label {label!r})')


def check_timeline(page):
    """The timeline dragged by the pointer seeks while it moves, and on release stays."""
    if not page.open('&paused'):
        return
    page.expect_frame('&paused alone', 0)
    bar = page.driver.find_element('id', 'timeline')
    # What the page shows at each move, read as the move happens.
    page.driver.execute_script('''
        window.seen = [];
        document.getElementById('timeline').addEventListener('input', (e) => seen.push(
            [Number(e.target.value), skerrowWatch.frame(), document.getElementById('frame').textContent]));''')
    width = bar.size['width']
    chain = ActionChains(page.driver).move_to_element_with_offset(bar, -width // 2 + 2, 0).click_and_hold()
    for _ in range(4):
        chain.move_by_offset(width // 8, 0).pause(0.1)
    chain.release().perform()
    seen = page.driver.execute_script('return seen')
    if len(seen) < 4 or any(b <= a for (a, _, _), (b, _, _) in zip(seen, seen[1:])):
        page.failures.append(f'dragging the timeline: it moved through {[s[0] for s in seen]}')
    for value, frame, text in seen:
        if frame != value or text != f'frame {value}':
            page.failures.append(f'dragging the timeline to {value}: the page is at {frame}, shows {text!r}')
    end = page.shown_frame()
    if not seen or end != seen[-1][0] or end != int(bar.get_attribute('value')):
        page.failures.append(f'the timeline let go: frame {end} shown, the timeline at {bar.get_attribute("value")}')
    elif not 0.4 < end / END < 0.6:
        page.failures.append(f'the timeline dragged to its middle shows frame {end} of {END}')
    else:
        time.sleep(0.3)
        page.expect_frame('the timeline let go', end)
        page.expect_pixels('the timeline let go', end)


def check_link_plays(page):
    """?t=S without &paused plays on from S."""
    began = time.time()
    if not page.open('&t=30'):
        return
    time.sleep(1)
    frame = page.shown_frame()
    took = time.time() - began
    if frame is None or not 1200 < frame <= 1200 + 40 * took + 2:
        page.failures.append(f'?t=30: {took:.2f} s after opening the page shows frame {frame}')


def check_board_page(page):
    """The page as the board serves it: the replay named by the body, under a header."""
    if not page.open('t=12.5&paused', 'board-watch.html'):
        return
    page.expect_frame('the board\'s page, ?t=12.5&paused', 500)
    page.expect_pixels('the board\'s page, ?t=12.5&paused', 500)


def main():
    web, tool, media, replays, shots = sys.argv[1:6]
    if not os.path.isfile(os.path.join(web, 'skerrow.wasm')):
        print(f'FAIL: no browser build in {web}: run scripts/web.sh')
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    site = tempfile.mkdtemp(prefix='skerrow-web-controls-')
    failures = []
    try:
        for entry in os.listdir(web):
            os.symlink(os.path.join(os.path.abspath(web), entry), os.path.join(site, entry))
        os.symlink(os.path.abspath(replays), os.path.join(site, 'replays'))
        # The watch page as the board makes it: a base, a header, the replay's URL on the body.
        html = open(os.path.join(web, 'watch.html')).read()
        html = html.replace('<head>', '<head><base href="/">', 1).replace(
            '<body>', f'<body data-replay="/replays/{REPLAY}"><header><h1>A game</h1></header>', 1)
        with open(os.path.join(site, 'board-watch.html'), 'w') as f:
            f.write(html)
        server = serve.start(site)
        driver = browser()
        page = Page(driver, f'http://127.0.0.1:{server.server_port}', tool, media, replays, shots, failures)
        try:
            for check in (check_keys, check_buttons, check_timeline, check_link_plays, check_board_page):
                before = len(failures)
                check(page)
                failures.extend(f'{check.__name__}: {m}' for m in page_errors(driver))
                print(f'{check.__name__}: {"ok" if len(failures) == before else "FAILED"}')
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
