"""Lighthouse 12 with its mobile preset over a real score board with entries:
/, /daily, /play, /watch/ID and the page of the player who sent them
(/player/KEYID), each printed with its performance score,
total blocking time, console errors and accessibility score, and what took
the main thread longest.

Lighthouse is a bench tool, never part of the game: install it once outside
the tree, e.g.

    mkdir -p ~/tools/lighthouse && cd ~/tools/lighthouse && npm install lighthouse@12

Usage: /usr/bin/python3 bench/lighthouse_bench.py [BUILD_DIR] [--web WEB_DIR] [--runs N] [--reports DIR]
  --reports: keeps each run's Lighthouse report (JSON) there, to read its trace's figures.
  LIGHTHOUSE: its cli/index.js (default ~/tools/lighthouse/node_modules/lighthouse/cli/index.js);
  runs with Debian's chromium.
Scores swing with the machine's load: run it on a quiet machine; with --runs
the median of each figure is printed.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'web'))
import game_keys  # noqa: E402

REPLAYS = os.path.join(here, '..', 'tests', 'fixtures', 'replays')


def lighthouse_cli():
    for candidate in (os.environ.get('LIGHTHOUSE'),
                      os.path.expanduser('~/tools/lighthouse/node_modules/lighthouse/cli/index.js')):
        if candidate and os.path.isfile(candidate):
            return candidate
    sys.exit('lighthouse_bench: no Lighthouse: install it as this file\'s head says, or set LIGHTHOUSE')


def run_lighthouse(cli, url, out):
    subprocess.run(['node', cli, url, '--quiet', '--output=json', f'--output-path={out}',
                    '--only-categories=performance,accessibility,best-practices',
                    '--chrome-flags=--headless=new --no-sandbox --disable-dev-shm-usage'],
                   check=True, env={**os.environ, 'CHROME_PATH': '/usr/bin/chromium'})
    with open(out) as f:
        return json.load(f)


def figures(report):
    audits = report['audits']
    errors = audits.get('errors-in-console', {}).get('details', {}).get('items', [])
    breakdown = audits.get('mainthread-work-breakdown', {}).get('details', {}).get('items', [])
    bootup = audits.get('bootup-time', {}).get('details', {}).get('items', [])
    failed_a11y = [a for a in report['categories']['accessibility']['auditRefs']
                   if audits[a['id']].get('score') == 0]
    return {
        'performance': round(report['categories']['performance']['score'] * 100),
        'tbt': audits['total-blocking-time']['numericValue'],
        'errors': [e.get('description', '') for e in errors],
        'accessibility': round(report['categories']['accessibility']['score'] * 100),
        'a11y_failed': [a['id'] for a in failed_a11y],
        'lcp': audits['largest-contentful-paint']['numericValue'],
        'main_thread': [(b['groupLabel'], b['duration']) for b in breakdown[:4]],
        'long_tasks': [(os.path.basename(t['url'].split('?')[0]) or t['url'], t['startTime'], t['duration'])
                       for t in audits.get('long-tasks', {}).get('details', {}).get('items', [])[:6]],
        'scripts': [(os.path.basename(b['url'].split('?')[0]) or b['url'], b['total'], b.get('scripting', 0),
                     b.get('scriptParseCompile', 0)) for b in bootup[:4]],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default=os.path.join(here, '..', 'build'))
    parser.add_argument('--web', help='the browser build to serve (default BUILD/web)')
    parser.add_argument('--runs', type=int, default=1)
    parser.add_argument('--reports', help='a folder to keep each run\'s report in')
    args = parser.parse_args()
    cli = lighthouse_cli()
    web = args.web or os.path.join(args.build, 'web')
    work = tempfile.mkdtemp(prefix='skerrow-lighthouse-')
    port = game_keys.free_port()
    base = f'http://127.0.0.1:{port}'
    server = subprocess.Popen([os.path.join(args.build, 'skerrow-board'), '--db', os.path.join(work, 'board.sqlite'),
                               '--port', str(port), '--workers', '1', '--web', web], stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(base + '/healthz', timeout=5)
                break
            except OSError:
                time.sleep(0.1)
        # Sent signed with a key of the bench's own, not the player's.
        tool = os.path.join(args.build, 'skerrow-replay')
        for name in sorted(os.listdir(REPLAYS)):
            if name.endswith('.replay'):
                subprocess.run([tool, 'upload', '--server', base, '--game-folder', work,
                                os.path.join(REPLAYS, name)], capture_output=True)
        player = subprocess.run([tool, 'key', 'show', '--game-folder', work],
                                capture_output=True, text=True).stdout.strip()
        ids = [e['id'] for b in json.loads(urllib.request.urlopen(base + '/api/boards').read())['boards']
               for e in b['entries']]
        print(f'load average {" ".join(f"{x:.2f}" for x in os.getloadavg())}; {len(ids)} entries on the board; '
              f'Lighthouse mobile preset, {args.runs} run(s) a page')
        if args.reports:
            os.makedirs(args.reports, exist_ok=True)
        for path in ('/', '/daily', '/play', f'/watch/{ids[0]}', f'/player/{player}'):
            def report(n):
                name = (path.strip('/').split('/')[0] or 'front') + f'-{n}.json'
                return os.path.join(args.reports or work, name)
            runs = [figures(run_lighthouse(cli, base + path, report(n))) for n in range(args.runs)]
            med = lambda key: statistics.median(r[key] for r in runs)  # noqa: E731
            last = runs[-1]
            print(f'{path:<26} performance {med("performance"):5.0f}  TBT {med("tbt"):6.0f} ms  '
                  f'LCP {med("lcp"):6.0f} ms  console errors {len(last["errors"])}  '
                  f'accessibility {med("accessibility"):5.0f}')
            for e in last['errors']:
                print(f'    console: {e[:160]}')
            if last['a11y_failed']:
                print(f'    accessibility fails: {", ".join(last["a11y_failed"])}')
            print('    main thread: ' + ', '.join(f'{label} {ms:.0f} ms' for label, ms in last['main_thread']))
            print('    scripts: ' + ', '.join(f'{name} {total:.0f} ms (run {run:.0f}, compile {compile_:.0f})'
                                            for name, total, run, compile_ in last['scripts']))
            if last['long_tasks']:
                print('    longest tasks: ' + ', '.join(f'{name} at {start:.0f} ms {ms:.0f} ms'
                                                       for name, start, ms in last['long_tasks']))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
