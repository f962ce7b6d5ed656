#!/usr/bin/env python3
"""Opens a map report in headless Chromium through ChromeDriver (WebDriver over HTTP on the
loopback) and measures it as a person would meet it: how long the page takes to open and draw,
how long each frame takes while the map is dragged (the page's #bench mode drags it back and
forth for 120 frames, as a mouse would), and how long it takes to draw itself again after a move. Usage: map_page_bench.py PAGE.html [REPEATS]
"""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=300) as response:
        return json.loads(response.read().decode())["value"]


def main():
    page = os.path.abspath(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    port = free_port()
    driver = subprocess.Popen(["chromedriver", "--port=%d" % port], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                call(port, "GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        arguments = ["--headless", "--disable-gpu", "--no-first-run", "--window-size=1280,900",
                     "--disable-background-networking", "--disable-component-update",
                     "--host-resolver-rules=MAP * ~NOTFOUND"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")
        opened, medians, slow, worst, redraws = [], [], [], [], []
        for _ in range(repeats):
            session = call(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
                "goog:chromeOptions": {"args": arguments}}}})["sessionId"]
            try:
                call(port, "POST", "/session/%s/url" % session, {"url": "file://" + page + "#bench"})
                result = call(port, "POST", "/session/%s/execute/async" % session, {"args": [], "script": """
                    var done = arguments[0];
                    (function wait() {
                      var s = document.getElementById('viva-status');
                      if (s && s.getAttribute('data-frames')) {
                        done([s.getAttribute('data-opened'), s.getAttribute('data-frames'),
                              s.getAttribute('data-errors'), s.getAttribute('data-markers')]);
                      } else { setTimeout(wait, 50); }
                    })();"""})
            finally:
                call(port, "DELETE", "/session/%s" % session)
            if result[2] != "0":
                sys.exit("the page had script errors")
            frames = result[1].split()
            opened.append(float(result[0]))
            medians.append(float(frames[1]))
            slow.append(float(frames[2]))
            worst.append(float(frames[3]))
            redraws.append(float(frames[4]))
        middle = lambda values: sorted(values)[len(values) // 2]
        print("page %s: %.1f MB, %s markers" % (os.path.basename(page), os.path.getsize(page) / 1e6, result[3]))
        print("opened and drawn: %.0f ms (median of %d)" % (middle(opened), repeats))
        print("dragging the map, ms a frame: median %.1f, 95th percentile %.1f, slowest %.1f "
              "(medians of %d runs)" % (middle(medians), middle(slow), middle(worst), repeats))
        print("drawing again after a move: %.0f ms" % middle(redraws))
    finally:
        driver.terminate()
        driver.wait()


if __name__ == "__main__":
    main()
