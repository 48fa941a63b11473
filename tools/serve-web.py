#!/usr/bin/env python3
"""Serves the built site on 127.0.0.1 as a host of it should: each file's .br or .gz, made
beside it by make-web.sh, in its place where the browser takes that encoding (with
Content-Encoding), and the page and the worker with Cache-Control: no-cache, so that a new
build is seen at the next visit.
    serve-web.py SITE [PORT]
"""
import functools
import http.server
import os
import sys

ENCODINGS = (("br", ".br"), ("gzip", ".gz"))
FRESH = ("index.html", "sw.js")


class Site(http.server.SimpleHTTPRequestHandler):
    """A static server that sends a compressed copy where there is one and it is taken."""

    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm",
                      ".webmanifest": "application/manifest+json"}

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            return super().send_head()
        takes = self.headers.get("Accept-Encoding", "")
        sent, encoding = path, None
        for name, ending in ENCODINGS:
            if name in takes and os.path.isfile(path + ending):
                sent, encoding = path + ending, name
                break
        file = open(sent, "rb")
        stat = os.fstat(file.fileno())
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(stat.st_size))
        self.send_header("Last-Modified", self.date_time_string(stat.st_mtime))
        if encoding:
            self.send_header("Content-Encoding", encoding)
            self.send_header("Vary", "Accept-Encoding")
        if os.path.basename(path) in FRESH:
            self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        return file


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: serve-web.py SITE [PORT]", file=sys.stderr)
        return 2
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8000
    handler = functools.partial(Site, directory=sys.argv[1])
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as server:
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
