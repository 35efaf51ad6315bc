"""Serves a folder on 127.0.0.1 as a site would serve the game's pages: under
the content security policy the pages must work with, and .wasm as WebAssembly.
POST /api/replays is kept in Handler.uploads and answered 503 with an error in
JSON: this server keeps what the play page sends and judges nothing. The day's
ghosts are those of a board with no games yet."""
import http.server
import functools
import json
import re
import sys
import urllib.parse

CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.data': 'application/octet-stream', '.replay': 'application/octet-stream'}

    uploads = []

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        asked = re.fullmatch(r'/api/daily/(\d{4}-\d{2}-\d{2})/ghosts', url.path)
        if not asked:
            super().do_GET()
            return
        skill = urllib.parse.parse_qs(url.query).get('skill', ['easy'])[0]
        answer = json.dumps({'date': asked.group(1), 'skill': skill, 'leader': None, 'above': None}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def do_POST(self):
        if self.path != '/api/replays':
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        Handler.uploads.append((self.headers.get('Content-Type'), body))
        answer = b'{"error": "this test server keeps uploads and places none"}'
        self.send_response(503)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def end_headers(self):
        self.send_header('Content-Security-Policy', CSP)
        self.send_header('Cache-Control', 'no-store')
        super().end_headers()

    def log_message(self, *args):
        pass


def start(folder, port=0):
    """A server in its own thread; returns it (server.server_port is its port)."""
    import threading
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), functools.partial(Handler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


if __name__ == '__main__':
    s = start(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8000)
    print(f'serving {sys.argv[1]} on http://127.0.0.1:{s.server_port}/', flush=True)
    import time
    while True:
        time.sleep(3600)
