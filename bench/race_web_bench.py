"""What a ghost costs in the browser, in headless chromium: the time to find a
ten-minute ghost's path (its replay played through the game's verification in
the page), and a frame of the replay page with that ghost beside the game
against the same frame alone. The desktop's figures are build/race_bench's.

Usage: /usr/bin/python3 bench/race_web_bench.py [BUILD_DIR]   (after scripts/web.sh)
Run it on a quiet machine, or under `nice -n -15`: chromium shares the cores.
"""
import functools
import http.server
import os
import statistics
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'web'))
import browser_pixels  # noqa: E402
import serve  # noqa: E402

LONG_GAME = os.path.join(here, 'data', 'ten-minutes.replay')
RUNS = 5
FRAMES = 2000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'build')
    web = os.path.join(build, 'web')
    site = tempfile.mkdtemp(prefix='skerrow-race-bench-site-')
    for entry in os.listdir(web):
        os.symlink(os.path.abspath(os.path.join(web, entry)), os.path.join(site, entry))
    os.symlink(os.path.abspath(LONG_GAME), os.path.join(site, 'long.replay'))
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(serve.Handler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f'http://127.0.0.1:{server.server_port}'
    print(f'load average {" ".join(f"{x:.2f}" for x in os.getloadavg())}')
    driver = browser_pixels.browser()
    try:
        # The ten-minute game raced by itself: the ghost's path is found in the
        # page as a daily climb finds it before starting, each time anew.
        paths, alone, raced = [], [], []
        for _ in range(RUNS):
            driver.get(f'{base}/watch.html?replay=long.replay')
            driver.execute_async_script('const done = arguments[0]; skerrowWatch.ready.then(done, done);')
            got = driver.execute_script(f'''
                skerrowWatch.pause();
                const watch = skerrowWatch.engine();
                const frames = (n) => {{
                    const out = [];
                    skerrowWatch.seek(0);
                    for (let i = 0; i < n; i++) out.push(skerrowWatch.stepTimed());
                    return out;
                }};
                const alone = frames({FRAMES});
                const t = performance.now();
                const failed = watch.ccall('skerrow_watch_ghost', 'number', ['string'], ['/replay']);
                const path = performance.now() - t;
                return {{ failed, path, alone, raced: frames({FRAMES}) }};''')
            if got['failed']:
                print('the ten-minute game could not race itself')
                sys.exit(1)
            paths.append(got['path'])
            alone += got['alone']
            raced += got['raced']
        print(f'ghost path of the ten-minute game in the page: median {statistics.median(paths):.0f} ms, '
              f'worst {max(paths):.0f} ms ({RUNS} runs; includes playing the shown game back to its frame)')
        for name, times in (('alone', alone), ('with the ghost', raced)):
            times.sort()
            print(f'replay page frame {name:<15} median {statistics.median(times):.3f} ms, '
                  f'p99 {times[int(len(times) * 0.99)]:.3f} ms ({len(times)} frames)')
    finally:
        driver.quit()
        server.shutdown()


if __name__ == '__main__':
    main()
