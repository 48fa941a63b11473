#!/usr/bin/env python3
"""The page in WebKitGTK, Safari's engine family, a smaller pass than Chromium's: driven by
Debian's WebKitWebDriver through Selenium, in its MiniBrowser, under the caller's X server.
The help picture, s dealing a board, an arrow moving the cursor, the sound starting with the
first key, Escape pausing the game, and a seeded game sent as a link (LINK) played to the
points and board the replay dump DUMP gives for it. The canvas is read with toDataURL: the
driver's own element screenshots come out shifted. The driver cannot run a script before a
page, so the link is watched on a copy of the page served with the test's tick script in it.
    webkit_test.py SITE CHECK MEDIA DUMP LINK
"""
import base64
import functools
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def main():
    if len(sys.argv) != 6:
        print("usage: webkit_test.py SITE CHECK MEDIA DUMP LINK", file=sys.stderr)
        return 2
    site, check, media, dumper, link = sys.argv[1:]
    sheet = os.path.join(media, "img/game.png")
    failures = 0

    def expect(holds, what):
        nonlocal failures
        print(("ok" if holds else "FAIL") + ": WebKitGTK: " + what, flush=True)
        failures += 0 if holds else 1

    handler = functools.partial(Quiet, directory=site, fast=fast_page(site))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    options = webdriver.WebKitGTKOptions()
    options.binary_location = MINIBROWSER
    options.add_argument("--automation")
    driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
    shots = tempfile.mkdtemp(prefix="murvo-webkit-")
    count = [0]

    def canvas(*args):
        png = driver.execute_script('return Module.canvas.toDataURL("image/png").split(",")[1];')
        path = os.path.join(shots, "shot-%d.png" % count[0])
        count[0] += 1
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))
        done = subprocess.run([check, args[0], path] + list(args[1:]), capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    try:
        driver.set_window_size(800, 1200)
        driver.get("http://127.0.0.1:%d/" % server.server_address[1])
        for _ in range(300):
            if driver.execute_script("return !!(window.SDL && SDL.screen && SDL.audioContext);"):
                break
            time.sleep(0.1)
        time.sleep(0.8)
        help_shown = canvas("picture", os.path.join(site, "help.png"))
        expect(help_shown is not None, "the help picture (%s)" % help_shown)
        body = driver.find_element(By.TAG_NAME, "body")
        body.send_keys("s")
        # The dealt board, once it has come to rest: read the same twice in a row.
        rows, last = None, None
        for _ in range(100):
            rows = (canvas("board", sheet) or "").split("\n")
            if rows == last and sum(ch in "123456" for ch in "".join(rows[4:])) >= 20:
                break
            last = rows
            time.sleep(0.2)
        # The audio context resumes on its own thread: wait for it, as a loaded machine may take a while.
        for _ in range(100):
            sound = driver.execute_script("return SDL.audioContext.state;")
            if sound == "running":
                break
            time.sleep(0.2)
        expect(sound == "running", "after the first key the sound runs (%s)" % sound)
        blocks = sum(ch in "123456" for ch in "".join(rows[4:]))
        expect(blocks >= 20, "s deals a board of %d blocks" % blocks)
        before = canvas("cursor", sheet) or "0 0"
        body.send_keys(Keys.ARROW_UP)
        time.sleep(0.3)
        after = canvas("cursor", sheet)
        col, row = (int(v) for v in before.split())
        expect(after == "%d %d" % (col, row - 1), "an arrow moves the cursor from %s to %s" % (before, after))
        body.send_keys(Keys.ESCAPE)
        paused = False
        for _ in range(50):
            if driver.execute_script("return Module._murvo_state();") == 3:
                paused = True
                break
            time.sleep(0.1)
        expect(paused, "Escape pauses the game in play")

        # The link watched at ten times its pace, to the end the dump plays it to.
        points, last = dump_end(subprocess.run([dumper, "r=" + link], capture_output=True, text=True).stdout)
        driver.get("http://127.0.0.1:%d/fast.html#r=%s" % (server.server_address[1], link))
        ended = "The replay has ended: %d points." % points
        said = ""
        for _ in range(1200):
            said = driver.execute_script('return (document.getElementById("said") || {}).textContent || "";')
            if ended in said:
                break
            time.sleep(0.1)
        board = driver.execute_script("return UTF8ToString(Module._murvo_board());")
        expect(ended in said and board == last,
               "a seeded game's link plays to the dump's end: %d points and its board" % points)
    finally:
        driver.quit()
        server.shutdown()
    print("%d failures" % failures)
    return 1 if failures else 0


def fast_page(site):
    """The page with the test's tick script first in it, its ticks ten times as often."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "ticker.js")) as f:
        ticker = f.read()
    with open(os.path.join(site, "index.html")) as f:
        page = f.read()
    script = "<script>window.murvoTicker = {held: false, every: 4};\n%s</script>" % ticker
    return page.replace("<head>", "<head>" + script, 1).encode()


def dump_end(text):
    """The points and the last board of the replay dump's output, as the page's murvo_board."""
    lines = text.strip().split("\n")
    at = max(i for i, line in enumerate(lines) if " dump " in line)
    board = "".join(row.strip() + "\n" for row in lines[at + 1:at + 17])
    return int(lines[-1].split("score=")[1].split()[0]), board


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Serves the site on 127.0.0.1 without a line a request, and the fast page as fast.html."""

    def __init__(self, *args, fast=b"", **kwargs):
        self.fast = fast
        super().__init__(*args, **kwargs)

    def do_GET(self):
        if self.path.split("#")[0] != "/fast.html":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(self.fast)))
        self.end_headers()
        self.wfile.write(self.fast)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    sys.exit(main())
