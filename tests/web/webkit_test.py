#!/usr/bin/env python3
"""The page in WebKitGTK, Safari's engine family, a smaller pass than Chromium's: driven by
Debian's WebKitWebDriver through Selenium, in its MiniBrowser, under the caller's X server.
The help picture, s dealing a board, an arrow moving the cursor, the sound starting with the
first key, and Escape pausing the game. The canvas is read with toDataURL: the driver's own
element screenshots come out shifted.
    webkit_test.py SITE CHECK MEDIA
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
    if len(sys.argv) != 4:
        print("usage: webkit_test.py SITE CHECK MEDIA", file=sys.stderr)
        return 2
    site, check, media = sys.argv[1:]
    sheet = os.path.join(media, "img/game.png")
    failures = 0

    def expect(holds, what):
        nonlocal failures
        print(("ok" if holds else "FAIL") + ": WebKitGTK: " + what, flush=True)
        failures += 0 if holds else 1

    handler = functools.partial(Quiet, directory=site)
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
        help_shown = canvas("picture", os.path.join(media, "img/help.png"))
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
        sound = driver.execute_script("return SDL.audioContext.state;")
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
    finally:
        driver.quit()
        server.shutdown()
    print("%d failures" % failures)
    return 1 if failures else 0


class Quiet(http.server.SimpleHTTPRequestHandler):
    """Serves the site on 127.0.0.1 without a line a request."""

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    sys.exit(main())
