"""The browser build's numbers, in headless chromium:

- what a first visit to the game page transfers (each file as a server sends
  it gzipped);
- the game page's frame time (update, drawing and the copy to the canvas, as
  the page's own loop runs them) per scene: intro, menu, flight under thrust
  and blast, pause menu, explosion, game over; median and 99th percentile;
- the replay page's frame time over each golden replay, and its seeks: the
  whole game forward, back to its middle, and to the end of the ten-minute
  game in bench/data when it is there;
- the board's watch page: first paint and largest contentful paint of a first
  visit, and the bytes a first and a later visit transfer.

Usage: /usr/bin/python3 bench/web_bench.py [BUILD_DIR]   (after scripts/web.sh)
Run it on a quiet machine, or under `nice -n -15`: chromium shares the cores.
"""
import functools
import gzip
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'web'))
import browser_pixels  # noqa: E402
import game_keys  # noqa: E402
import serve  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

REPLAYS = os.path.join(here, '..', 'tests', 'fixtures', 'replays')
LONG_GAME = os.path.join(here, 'data', 'ten-minutes.replay')


class Recording(serve.Handler):
    requested = []

    def do_GET(self):
        Recording.requested.append(self.path.split('?')[0])
        super().do_GET()


def percentiles(times):
    times = sorted(times)
    return statistics.median(times), times[min(len(times) - 1, int(len(times) * 0.99))], times[-1]


# Every run of the game page's loop that ran a game frame, with the scene the
# bench said it was in: [scene, ms, frames].
HOOK_LOOP = '''
window.__scene = 'intro';
window.__frames = [];
Object.defineProperty(window, 'skerrowGame', { configurable: true, get() { return undefined; }, set(g) {
  Object.defineProperty(window, 'skerrowGame', { value: g, writable: true, configurable: true });
  let t0 = 0, f0 = 0;
  g.preMainLoop = () => { t0 = performance.now(); f0 = g._skerrow_frames_run(); };
  g.postMainLoop = () => {
    const n = g._skerrow_frames_run() - f0;
    // The first frame and the intro's end load what comes next, once.
    const scene = f0 === 0 || (f0 >= 124 && f0 <= 126) ? 'state changes (not above)' : window.__scene;
    if (n > 0) window.__frames.push([scene, performance.now() - t0, n]);
  };
} });
'''


def game_page(driver, base):
    driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': HOOK_LOOP})
    driver.get(base + '/index.html')
    end = time.time() + 30
    while time.time() < end and not driver.execute_script(
            'return !!window.skerrowGame && !!skerrowGame.FS && skerrowGame.FS.cwd() === "/save"'):
        time.sleep(0.1)

    def scene(name):
        driver.execute_script('window.__scene = arguments[0]', name)

    def wait_frames(n):
        game_keys.wait_frames(driver, n, 60)

    def hold(keys, n):
        game_keys.hold(driver, keys, n)

    game_keys.wait_for(driver, 'return skerrowGame._skerrow_frames_run() >= 125')  # the intro
    scene('main menu, ripples')
    driver.find_element('id', 'screen').click()
    wait_frames(200)
    scene('-')
    hold(['x'], 4)  # "Start Game"
    hold(['x'], 4)  # "Classic"
    scene('flight, thrust and blast')
    hold(['x', 'c'], 60)
    scene('-')
    hold([Keys.SPACE], 4)
    scene('pause menu')
    wait_frames(120)
    scene('-')
    hold(['x'], 2)  # "Resume"
    scene('explosion (ship lost)')
    hold([Keys.ARROW_RIGHT, 'x'], 140)
    wait_frames(100)
    scene('game-over screen')
    wait_frames(200)
    rates = driver.execute_async_script('''
        const done = arguments[0], rates = [];
        let last = skerrowGame._skerrow_frames_run(), t = performance.now();
        const id = setInterval(() => {
            const now = performance.now(), n = skerrowGame._skerrow_frames_run();
            rates.push((n - last) * 1000 / (now - t));
            last = n; t = now;
            if (rates.length === 5) { clearInterval(id); done(rates); }
        }, 1000);''')
    runs = driver.execute_script('return window.__frames')
    print('game page, frames a second over five seconds one by one: ' + ' '.join(f'{r:.1f}' for r in rates))
    print('game page, one run of its loop that ran one game frame (ms):')
    for name in [n for n in dict.fromkeys(s for s, _, _ in runs) if not n.startswith('state')] + [
            'state changes (not above)']:
        if name == '-':
            continue
        times = [ms for s, ms, n in runs if s == name and n == 1]
        if times:
            median, p99, worst = percentiles(times)
            print(f'  {name:<26} runs {len(times):>5}  median {median:6.3f}  p99 {p99:6.3f}  max {worst:6.3f}')
            slow = [(i, ms) for i, ms in enumerate(times) if ms > 2]
            if slow:
                print('    over 2 ms: ' + ', '.join(f'run {i} {ms:.1f}' for i, ms in slow))


def replay_page(driver, base, names):
    print('replay page, one frame played and shown (ms), and seeks:')
    for name in names:
        driver.get(f'{base}/watch.html?replay=replays/{name}')
        driver.execute_async_script('const done = arguments[0]; skerrowWatch.ready.then(done, done);')
        times = driver.execute_script('''
            skerrowWatch.pause();
            skerrowWatch.seek(0);
            const out = [];
            for (let n = 0; n < 3000; n++) {
                const t = skerrowWatch.stepTimed();
                if (t < 0) break;
                out.push(t);
            }
            return out;''')
        median, p99, worst = percentiles(times)
        end = driver.execute_script('return skerrowWatch.end()')
        print(f'  {name:<24} frames {end:>6} ({end / 40 / 60:4.1f} min)  played {len(times):>5}: '
              f'median {median:6.3f}  p99 {p99:6.3f}  max {worst:6.3f}')
        # As the page seeks: forward over the whole game, back to its middle,
        # and from its first frame to the end again.
        seeks = driver.execute_script('''
            const end = skerrowWatch.end(), out = [];
            for (const [from, to] of [[0, end], [end, end >> 1], [1, end], [end >> 1, end]]) {
                skerrowWatch.seek(from);
                const t = performance.now();
                skerrowWatch.seek(to);
                out.push([from, to, performance.now() - t]);
            }
            return out;''')
        for start, to, ms in seeks:
            print(f'    seek {start:>6} -> {to:>6}: {ms:8.1f} ms')


PAINTS = '''
const done = arguments[0], lcp = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries())
    lcp.push([e.startTime, e.element ? e.element.tagName.toLowerCase() + ': ' + e.element.textContent.trim().slice(0, 40) : e.url]);
}).observe({ type: 'largest-contentful-paint', buffered: true });
setTimeout(() => {
  const paint = Object.fromEntries(performance.getEntriesByType('paint').map((p) => [p.name, p.startTime]));
  const bytes = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
    .reduce((sum, r) => sum + r.transferSize, 0);
  done({ lcp, fcp: paint['first-contentful-paint'], bytes });
}, 3000);
'''


def watch_on_board(build):
    """A real board with two entries: the first watch page in a browser with
    nothing cached, then the other entry's."""
    work = tempfile.mkdtemp(prefix='skerrow-web-bench-')
    port = game_keys.free_port()
    base = f'http://127.0.0.1:{port}'
    server = subprocess.Popen([os.path.join(build, 'skerrow-board'), '--db', os.path.join(work, 'board.sqlite'),
                               '--port', str(port), '--workers', '1', '--web', os.path.join(build, 'web')],
                              stderr=subprocess.DEVNULL)
    driver = None
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(base + '/healthz', timeout=5)
                break
            except OSError:
                time.sleep(0.1)
        for name in ('classic-easy.replay', 'arcade-hard.replay'):
            subprocess.run([os.path.join(build, 'skerrow-replay'), 'upload', '--server', base,
                            os.path.join(REPLAYS, name)], check=True, capture_output=True)
        ids = [e['id'] for b in json.loads(urllib.request.urlopen(base + '/api/boards').read())['boards']
               for e in b['entries']]
        driver = browser_pixels.browser()
        print('the board\'s watch page, in a browser with nothing cached, then another entry\'s:')
        for n, entry in enumerate(ids[:2]):
            driver.get(f'{base}/watch/{entry}')
            got = driver.execute_async_script(PAINTS)
            last = got['lcp'][-1] if got['lcp'] else [float('nan'), 'none']
            print(f'  {"first" if n == 0 else "later"} visit /watch/{entry}: first contentful paint {got["fcp"]:6.0f} ms, '
                  f'largest contentful paint {last[0]:6.0f} ms ({last[1]}), transferred {got["bytes"]:,} bytes')
    finally:
        if driver:
            driver.quit()
        server.terminate()
        server.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'build')
    web = os.path.join(build, 'web')
    site = tempfile.mkdtemp(prefix='skerrow-web-bench-site-')
    for entry in os.listdir(web):
        os.symlink(os.path.abspath(os.path.join(web, entry)), os.path.join(site, entry))
    os.makedirs(os.path.join(site, 'replays'))
    names = sorted(n for n in os.listdir(REPLAYS) if n.endswith('.replay'))
    for name in names:
        os.symlink(os.path.abspath(os.path.join(REPLAYS, name)), os.path.join(site, 'replays', name))
    if os.path.exists(LONG_GAME):
        os.symlink(os.path.abspath(LONG_GAME), os.path.join(site, 'replays', os.path.basename(LONG_GAME)))
        names.append(os.path.basename(LONG_GAME))
    else:
        print(f'({LONG_GAME} is not there: no ten-minute seek)')

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Recording, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f'http://127.0.0.1:{server.server_port}'
    print(f'load average {" ".join(f"{x:.2f}" for x in os.getloadavg())}')
    driver = browser_pixels.browser()
    try:
        game_page(driver, base)
        total_raw = total_gz = 0
        print('first visit of index.html:')
        for path in dict.fromkeys(p for p in Recording.requested if p != '/favicon.ico'):
            # The service worker keeps its scope's own address too: a listing here.
            if os.path.isdir(os.path.join(site, path.lstrip('/'))):
                continue
            data = open(os.path.join(site, path.lstrip('/')), 'rb').read()
            packed = len(gzip.compress(data, 9))
            total_raw += len(data)
            total_gz += packed
            print(f'  {path:<16} {len(data):>9} bytes  {packed:>9} gzipped')
        print(f'  {"total":<16} {total_raw:>9} bytes  {total_gz:>9} gzipped ({total_gz / 1e6:.2f} MB)')
        replay_page(driver, base, names)
    finally:
        driver.quit()
        server.shutdown()
    watch_on_board(build)


if __name__ == '__main__':
    main()
