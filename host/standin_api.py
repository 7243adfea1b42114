"""A stand-in for the model API, so that the agent host can run a session offline.

It listens on 127.0.0.1 only, on a free port; records the body of every request; answers
POST /v1/messages with the smallest reply the host accepts (streamed as server-sent events when
asked, plain JSON otherwise), and everything else with an empty JSON object. It stops itself
after a bounded time and a bounded number of requests, so that nothing can keep it running.
Standard library only.
"""

import http.server
import json
import threading

MAX_SECONDS = 600
MAX_REQUESTS = 200


def _reply_events(model):
    message = {
        "id": "msg_standin",
        "type": "message",
        "role": "assistant",
        "model": model,
        "content": [],
        "stop_reason": None,
        "stop_sequence": None,
        "usage": {"input_tokens": 1, "output_tokens": 1},
    }
    return [
        ("message_start", {"type": "message_start", "message": message}),
        (
            "content_block_start",
            {
                "type": "content_block_start",
                "index": 0,
                "content_block": {"type": "text", "text": ""},
            },
        ),
        (
            "content_block_delta",
            {
                "type": "content_block_delta",
                "index": 0,
                "delta": {"type": "text_delta", "text": "ok"},
            },
        ),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        (
            "message_delta",
            {
                "type": "message_delta",
                "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                "usage": {"output_tokens": 1},
            },
        ),
        ("message_stop", {"type": "message_stop"}),
    ]


def _reply_message(model):
    return {
        "id": "msg_standin",
        "type": "message",
        "role": "assistant",
        "model": model,
        "content": [{"type": "text", "text": "ok"}],
        "stop_reason": "end_turn",
        "stop_sequence": None,
        "usage": {"input_tokens": 1, "output_tokens": 1},
    }


class StandinApi:
    """The server, running on a thread of its own from start() to stop()."""

    def __init__(self):
        self._lock = threading.Lock()
        self._requests = []  # (path, body text), in arrival order
        self._stopped = False
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def do_GET(self):
                api._record(self.path, "")
                self._send(404, b"", "application/json")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                if not api._record(self.path, body):
                    self._send(429, b"{}", "application/json")
                    return
                path = self.path.split("?")[0]
                if path != "/v1/messages":
                    self._send(200, b"{}", "application/json")
                    return
                try:
                    request = json.loads(body)
                except ValueError:
                    request = {}
                model = request.get("model", "standin")
                if request.get("stream"):
                    self.send_response(200)
                    self.send_header("Content-Type", "text/event-stream")
                    self.end_headers()
                    for name, data in _reply_events(model):
                        self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())
                else:
                    self._send(200, json.dumps(_reply_message(model)).encode(), "application/json")

            def _send(self, status, body, content_type):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._deadline = threading.Timer(MAX_SECONDS, self.stop)
        self._deadline.daemon = True

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def start(self):
        self._thread.start()
        self._deadline.start()
        return self

    def stop(self):
        with self._lock:
            if self._stopped:
                return
            self._stopped = True
        self._deadline.cancel()
        self._server.shutdown()
        self._server.server_close()

    def _record(self, path, body):
        with self._lock:
            if len(self._requests) >= MAX_REQUESTS:
                # Enough: whatever asks this much is not a session worth answering. The server
                # stops (from another thread: shutdown waits for the loop this request runs in).
                threading.Thread(target=self.stop, daemon=True).start()
                return False
            self._requests.append((path, body))
            return True

    def message_bodies(self, since=0):
        """The bodies of the POST /v1/messages requests from index `since` on."""
        with self._lock:
            return [
                body
                for path, body in self._requests[since:]
                if path.split("?")[0] == "/v1/messages"
            ]

    def count(self):
        with self._lock:
            return len(self._requests)
