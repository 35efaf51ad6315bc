"""Serves a folder on 127.0.0.1 as a site would serve the game's pages: under
the content security policy the pages must work with, and .wasm as WebAssembly."""
import http.server
import functools
import sys

CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.data': 'application/octet-stream', '.replay': 'application/octet-stream'}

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
