"""Google's REST services on 127.0.0.1 for the end-to-end suites (standard library only): each
method and path answers what the test scripted, anything else a Google 404, and every request is
recorded."""

import http.server
import json
import threading
import urllib.parse
from dataclasses import dataclass


@dataclass(frozen=True)
class SeenRequest:
    method: str
    path: str
    query: dict
    headers: dict  # names in lower case
    body: str

    def form(self):
        return dict(urllib.parse.parse_qsl(self.body))

    def json(self):
        return json.loads(self.body)


def google_error(status, message):
    return {"error": {"code": status, "message": message}}


class ScriptedGoogle:
    def __init__(self):
        self._lock = threading.Lock()
        self._answers = {}
        self._seen = []
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    @property
    def root(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def answer(self, method, path, body, status=200):
        """Every later `method` request of `path` gets this JSON answer, until the next one."""
        with self._lock:
            self._answers[(method, path)] = (status, json.dumps(body).encode())

    def requests(self, method, path):
        with self._lock:
            return [seen for seen in self._seen if seen.method == method and seen.path == path]

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def _serve(self, handler):
        address = urllib.parse.urlsplit(handler.path)
        length = int(handler.headers.get("Content-Length") or 0)
        seen = SeenRequest(handler.command, address.path, dict(urllib.parse.parse_qsl(address.query)),
                           {name.lower(): value for name, value in handler.headers.items()},
                           handler.rfile.read(length).decode("utf-8", errors="replace"))
        with self._lock:
            self._seen.append(seen)
            scripted = self._answers.get((seen.method, seen.path))
        status, body = scripted or (404, json.dumps(google_error(404, f"no script for {seen.path}")).encode())
        handler.send_response(status)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def _handler(self):
        serve = self._serve

        class Handler(http.server.BaseHTTPRequestHandler):
            # Keeps the core's connections open between requests, as Google's servers do.
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                serve(self)

            do_POST = do_PATCH = do_DELETE = do_GET

            def log_message(self, *args):
                pass

        return Handler
