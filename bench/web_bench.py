"""The browser build's numbers, in headless chromium: what a first visit to the
game page transfers (each file as a server would send it gzipped), and the
time of one game frame (update, drawing and the copy to the canvas) over each
golden replay, as median and 99th percentile; and the replay page's seeks:
the slowest, from the start to the end, and what it comes to a frame, scaled
to a ten-minute game (24000 frames).

Usage: /usr/bin/python3 bench/web_bench.py [BUILD_DIR]   (after scripts/web.sh)
"""
import gzip
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'web'))
import browser_pixels  # noqa: E402
import serve  # noqa: E402


class Recording(serve.Handler):
    requested = []

    def do_GET(self):
        Recording.requested.append(self.path.split('?')[0])
        super().do_GET()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'build')
    web = os.path.join(build, 'web')
    replays = os.path.join(here, '..', 'tests', 'fixtures', 'replays')
    site = os.path.join(build, 'web-bench-site')
    os.makedirs(site, exist_ok=True)
    for entry in os.listdir(web):
        link = os.path.join(site, entry)
        if not os.path.lexists(link):
            os.symlink(os.path.abspath(os.path.join(web, entry)), link)
    if not os.path.lexists(os.path.join(site, 'replays')):
        os.symlink(os.path.abspath(replays), os.path.join(site, 'replays'))

    import functools
    import http.server
    import threading
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Recording, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f'http://127.0.0.1:{server.server_port}'
    driver = browser_pixels.browser()
    try:
        driver.get(base + '/index.html')
        end = time.time() + 30
        while time.time() < end and not driver.execute_script(
                'return !!window.skerrowGame && !!skerrowGame.FS && skerrowGame.FS.cwd() === "/save"'):
            time.sleep(0.1)
        time.sleep(1)
        total_raw = total_gz = 0
        print('first visit of index.html:')
        for path in dict.fromkeys(p for p in Recording.requested if p != '/favicon.ico'):
            data = open(os.path.join(site, path.lstrip('/')), 'rb').read()
            packed = len(gzip.compress(data, 9))
            total_raw += len(data)
            total_gz += packed
            print(f'  {path:<16} {len(data):>9} bytes  {packed:>9} gzipped')
        print(f'  {"total":<16} {total_raw:>9} bytes  {total_gz:>9} gzipped ({total_gz / 1e6:.2f} MB)')

        # The game page's own loop: game frames run over whole seconds of
        # the page's clock, at the display's rate of animation frames.
        rates = driver.execute_async_script('''
            const done = arguments[0], rates = [];
            let last = skerrowGame._skerrow_frames_run(), t = performance.now();
            const id = setInterval(() => {
                const now = performance.now(), n = skerrowGame._skerrow_frames_run();
                rates.push((n - last) * 1000 / (now - t));
                last = n; t = now;
                if (rates.length === 5) { clearInterval(id); done(rates); }
            }, 1000);''')
        print('game frames a second on the game page, five seconds one by one: ' +
              ' '.join(f'{r:.1f}' for r in rates))
        print('frame time over each golden replay (ms):')
        for name in sorted(os.listdir(replays)):
            if not name.endswith('.replay'):
                continue
            driver.get(f'{base}/watch.html?replay=replays/{name}')
            driver.execute_async_script('const done = arguments[0]; skerrowWatch.ready.then(done, done);')
            times = driver.execute_script('''
                skerrowWatch.pause();
                skerrowWatch.seek(0);
                const step = skerrowWatch.stepTimed;
                const out = [];
                while (true) {
                    const t = step();
                    if (t < 0) break;
                    out.push(t);
                }
                return out;''')
            times.sort()
            p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
            print(f'  {name:<24} frames {len(times):>5}  median {statistics.median(times):6.3f}'
                  f'  p99 {p99:6.3f}  max {times[-1]:6.3f}')
            # Seeks as the page makes them: the whole game forward, from the
            # end back to its middle, and back to the end from its first frame.
            seeks = driver.execute_script('''
                const end = skerrowWatch.end(), out = [];
                for (const [from, to] of [[0, end], [end, end >> 1], [1, end]]) {
                    skerrowWatch.seek(from);
                    const t = performance.now();
                    skerrowWatch.seek(to);
                    out.push([from, to, performance.now() - t]);
                }
                return out;''')
            for start, to, ms in seeks:
                print(f'    seek {start:>5} -> {to:>5}: {ms:8.1f} ms')
            worst = max(ms / max(1, to if to < start else to - start) for start, to, ms in seeks)
            print(f'    {worst * 1000:.1f} us a frame at worst: a ten-minute game (24000 frames) '
                  f'{worst * 24000 / 1000:.2f} s')
    finally:
        driver.quit()
        server.shutdown()


if __name__ == '__main__':
    main()
