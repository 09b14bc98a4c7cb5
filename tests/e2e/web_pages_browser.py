#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The live pages in a real browser (headless chromium driven by chromedriver): eight
headless meters on test sources in every state, each meter's page and the wall of all
of them (plus a `wall` line) in the colours of each meter's state, a change of state on
the page within 500 ms, a hung and a killed meter's tile out of green within 3 s and
back when the meter goes on or runs again, 32 followers and one more on one meter, and a
hostile source name shown as text.
Arguments: the meter and the tool. WEB_SCREENSHOT=PATH keeps the wall's screenshot.
Exit 77 (skipped) when chromium, chromedriver or selenium is missing."""
import calendar
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

from meter_home import meter_env, stop

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("SKIP: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    print("SKIP: chromium or chromium-driver is not installed")
    sys.exit(77)

meter_bin, tool = sys.argv[1:3]
failures = []

# The display program's looks: background of each state code; "nodata" is state 0's.
LOOKS = {0: (187, 228, 235), 1: (109, 3, 9), 2: (227, 6, 19), 3: (254, 194, 58),
         4: (90, 186, 71), 5: (227, 6, 140)}
STATE_CODES = {"no_source": 0, "no_audio": 1, "low_audio": 3, "ok": 4, "high_audio": 5}
HOSTILE = 'Web Seven "q\' <script>window.pwned=1</script>\nline two'
# meter number -> (source name to send or None, --source text, sender script)
METERS = {
    1: ("Web One", "Web One", "tone:-10:600"),
    2: ("Web Two", "Web Two", "tone:-30:600"),
    3: ("Web Three", "Web Three", "tone:18:600"),
    4: ("Web Four", "Web Four", "silence:600"),
    5: (None, "Web Nobody", None),
    6: ("Web Six", "Web Six", "tone:-10:3,tone:-30:3,tone:18:3"),
    7: (HOSTILE, "Web Seven", "tone:-10:600"),
    8: ("Web Eight", "Web Eight", "tone:-10:600"),
}
EXPECTED = {1: {4}, 2: {3}, 3: {5}, 4: {1, 2}, 5: {0}, 7: {4}, 8: {4}}


def fail(text):
    print("FAIL:", text, flush=True)
    failures.append(text)


def http_port(n):
    return 9769 + n


def status(n):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{http_port(n)}/status", timeout=2) as r:
            return json.load(r)
    except OSError:
        return None


def code_of(s):
    """The alarm's raw code (1 and 2 alternate while NO AUDIO flashes)."""
    return s["alert"]["code"] if s else None


def since_ms(s):
    text = s["alert"]["since"]  # 2026-12-15T20:31:02.123Z
    return calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(text[20:23])


def wait_for(predicate, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def png_pixels(data):
    """(width, height, rows of RGB tuples' bytes, bytes per pixel) of an 8-bit PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + size
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            upleft = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows, bpp


def pixel(shot, x, y):
    _, _, rows, bpp = shot
    return tuple(rows[y][x * bpp:x * bpp + 3])


def near(a, b):
    return all(abs(p - q) <= 3 for p, q in zip(a, b))


def tile_colour_matches(shot, rect, shown):
    """The tile's background (inside its corner) is the look of a code it showed just
    before or just after the screenshot (a flashing or cycling meter moves between)."""
    codes = {0 if code == "nodata" else int(code) for code in shown if code}
    if codes & {1, 2}:
        codes |= {1, 2}  # NO AUDIO flashes on every tick, faster than a screenshot
    expected = [LOOKS[code] for code in sorted(codes)]
    got = pixel(shot, int(rect["x"]) + 6, int(rect["y"]) + 6)
    return any(near(got, e) for e in expected), got, expected


def consistent(shown, n, before, after):
    """The page shows what the meter said just before or just after (either flash phase)."""
    if n not in EXPECTED:
        return True
    return shown != "nodata" and int(shown) in EXPECTED[n] and \
        code_of(before) in EXPECTED[n] | {None} and code_of(after) in EXPECTED[n] | {None}


def open_stream(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return s


def read_until(s, text, seconds=5):
    """True once `text` came; False when the server closed or `seconds` passed."""
    got, end = b"", time.monotonic() + seconds
    while text not in got and time.monotonic() < end:
        s.settimeout(max(0.05, end - time.monotonic()))
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            return False
        if not data:
            return False
        got += data
    return text in got


def closed_soon(s, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s.settimeout(max(0.05, end - time.monotonic()))
        try:
            if not s.recv(65536):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


with tempfile.TemporaryDirectory() as tmp:
    env = meter_env(tmp)
    os.makedirs(os.path.join(tmp, "chromium"), mode=0o700)
    # One peer by `wall` line: meter 7 again under another name, a tile of its own.
    with open(os.path.join(tmp, "config/tessaly/tessaly.conf"), "w") as f:
        f.write(f"wall = localhost:{http_port(7)}\n")
    children = []

    def start_meter(n):
        p = subprocess.Popen([meter_bin, "--headless", "--no-save", "--meter", str(n),
                              "--source", METERS[n][1]], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(p)
        return p

    meters, driver = {}, None
    try:
        for n, (name, _, script) in METERS.items():
            if name:
                args = [tool, "send", "--name", name, "--video", "none", "--script", script]
                if n == 6:
                    args.append("--loop")
                children.append(subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL))
        for n in METERS:
            meters[n] = start_meter(n)
        for n in EXPECTED:
            if not wait_for(lambda: code_of(status(n)) in EXPECTED[n], 40, 0.2):
                fail(f"meter {n} never reached {EXPECTED[n]}: {status(n)}")
        if failures:
            raise SystemExit

        # 32 followers and one more: the oldest gives way, the others go on.
        streams = []
        for i in range(33):
            streams.append(open_stream(http_port(5)))
            if not read_until(streams[-1], b"event: level"):
                fail(f"follower {i} got no level")
        if not closed_soon(streams[0]):
            fail("the oldest of 33 followers was not dropped")
        if not all(read_until(s, b"event: level") for s in streams[1:]):
            fail("a follower of the 32 kept lost its stream")
        for s in streams:
            s.close()

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1280,800",
                     "--force-device-scale-factor=1",
                     "--user-data-dir=" + os.path.join(tmp, "chromium")):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        driver.set_page_load_timeout(20)

        def shown_code(selector="#tile"):
            return driver.execute_script(
                "const t = document.querySelector(arguments[0]);"
                "return t ? t.dataset.code : null;", selector)

        # Each meter's own page.
        for n in METERS:
            driver.get(f"http://127.0.0.1:{http_port(n)}/")
            if not wait_for(lambda: shown_code() not in (None, "nodata"), 5):
                fail(f"meter {n}'s page shows no live state")
                continue
            before, shown_before = status(n), shown_code()
            shot = png_pixels(driver.get_screenshot_as_png())
            after, shown = status(n), shown_code()
            rect = driver.find_element(By.ID, "tile").rect
            ok, got, expected = tile_colour_matches(shot, rect, {shown_before, shown})
            if not ok:
                fail(f"meter {n}'s page: tile {got} for code {shown}, want {expected}")
            if not consistent(shown, n, before, after):
                fail(f"meter {n}'s page shows {shown}, the meter {code_of(before)}/{code_of(after)}")
            # The code and the text at one instant (meter 6 moves on).
            code_now, text = driver.execute_script(
                "const t = document.getElementById('tile');"
                "return [t.dataset.code, t.querySelector('.tile-text').textContent];")
            want_text = {"0": "No NDI Source", "1": "NO  AUDIO", "2": "NO  AUDIO",
                         "3": "LOW  AUDIO", "4": "OK  AUDIO", "5": "HIGH  AUDIO",
                         "nodata": "NO DATA"}[code_now]
            if text != want_text:
                fail(f"meter {n}'s page: tile text {text!r}, want {want_text!r}")
            if n == 1 and not wait_for(lambda: driver.execute_script(
                    "return document.querySelectorAll('#events li').length") > 0, 3):
                fail("meter 1's page lists no events")
            if n == 7:
                wanted = status(7)["source"]["name"]
                got_name = wait_for(lambda: driver.find_element(By.ID, "source").get_attribute(
                    "textContent") == wanted, 3)
                if "<script>" not in wanted or "\n" not in wanted:
                    fail(f"the hostile name did not reach the meter whole: {wanted!r}")
                if not got_name:
                    fail("the hostile source name is not shown as its text")
                if driver.execute_script("return window.pwned !== undefined || "
                                         "document.querySelectorAll('script').length !== 2"):
                    fail("the hostile source name ran as script")

        # A change of state reaches the page within 500 ms: the meter's own time of the
        # change against the page's time of showing it.
        driver.get(f"http://127.0.0.1:{http_port(6)}/")
        seen_status, seen_page = {}, {}
        end = time.monotonic() + 11
        while time.monotonic() < end:
            s = status(6)
            if s and s["alert"]["state"] in ("ok", "low_audio", "high_audio"):
                seen_status[since_ms(s)] = STATE_CODES[s["alert"]["state"]]
            got = driver.execute_script("const t = document.getElementById('tile');"
                                        "return [t.dataset.code, t.dataset.changedAt];")
            if got[1]:
                seen_page[int(got[1])] = got[0]
            time.sleep(0.04)
        delays = []
        for at, code in sorted(seen_status.items())[1:]:
            shown = [t for t, c in seen_page.items() if c == str(code) and at - 50 <= t < at + 3000]
            if shown:
                delays.append(min(shown) - at)
            else:
                fail(f"the change to {code} at {at} never reached the page: {seen_page}")
        print("state change to page (ms):", delays, flush=True)
        if len(delays) < 2:
            fail(f"too few changes seen to time: {seen_status}")
        if any(d > 500 for d in delays):
            fail(f"a change took more than 500 ms to reach the page: {delays}")

        # The wall: every meter of the host and the peer.
        driver.get(f"http://127.0.0.1:{http_port(1)}/wall")
        tiles = lambda: driver.execute_script(
            "return [...document.querySelectorAll('.wall-tile')].map(t => "
            "[t.dataset.base, t.dataset.code, t.hidden])")
        if not wait_for(lambda: len(tiles()) == 9 and all(t[1] != "nodata" for t in tiles()), 10):
            fail(f"the wall does not show 9 live tiles: {tiles()}")
        before = {n: status(n) for n in METERS}
        shown_before = {t[0]: t[1] for t in tiles()}
        png = driver.get_screenshot_as_png()
        after = {n: status(n) for n in METERS}
        shot = png_pixels(png)
        if os.environ.get("WEB_SCREENSHOT"):
            with open(os.environ["WEB_SCREENSHOT"], "wb") as f:
                f.write(png)
        for element in driver.find_elements(By.CSS_SELECTOR, ".wall-tile"):
            base, shown = element.get_attribute("data-base"), element.get_attribute("data-code")
            port = int(base.rsplit(":", 1)[1])
            n = port - 9769
            ok, got, expected = tile_colour_matches(shot, element.rect,
                                                    {shown_before.get(base), shown})
            if not ok:
                fail(f"wall tile {base}: {got} for code {shown}, want one of {expected}")
            if not consistent(shown, n, before[n], after[n]):
                fail(f"wall tile {base} shows {shown}, meter {n} {code_of(before[n])}")

        # Alarms only: the tiles that are OK go, the others stay.
        driver.find_element(By.ID, "alarms-only").click()
        time.sleep(0.3)
        shown_now = tiles()
        if any(t[1] == "4" and not t[2] for t in shown_now) or \
                any(t[1] not in ("4", None) and t[2] for t in shown_now) or \
                not any(t[2] for t in shown_now):
            fail(f"alarms only: {shown_now}")
        driver.find_element(By.ID, "alarms-only").click()

        # A meter that hangs keeps its connections open but says nothing: its tile
        # leaves green within 3 s all the same, and is live again when it goes on.
        one = "#grid .wall-tile[data-base$=':%d']" % http_port(1)
        meters[1].send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        if not wait_for(lambda: shown_code(one) == "nodata", 3.5, 0.02):
            fail(f"the hung meter's tile shows {shown_code(one)}, not NO DATA")
        elif time.monotonic() - stopped > 3.0:
            fail(f"the hung meter's tile left green only after {time.monotonic() - stopped:.2f} s")
        meters[1].send_signal(signal.SIGCONT)
        if not wait_for(lambda: shown_code(one) == "4", 10, 0.1):
            fail(f"the meter that went on is not live again: {shown_code(one)}")

        # A killed meter leaves green within 3 s, and comes back when it runs again.
        eight = "#grid .wall-tile[data-base$=':%d']" % http_port(8)
        if shown_code(eight) != "4":
            fail(f"meter 8's tile is not OK before the kill: {shown_code(eight)}")
        meters[8].send_signal(signal.SIGKILL)
        meters[8].wait()
        killed = time.monotonic()
        if not wait_for(lambda: shown_code(eight) != "4", 3.5, 0.02):
            fail("the killed meter's tile stayed green")
        else:
            took = time.monotonic() - killed
            print(f"killed meter's tile left green after {took:.2f} s", flush=True)
            if took > 3.0:
                fail(f"the killed meter's tile left green only after {took:.2f} s")
            if shown_code(eight) != "nodata":
                fail(f"the killed meter's tile shows {shown_code(eight)}, not NO DATA")
        meters[8] = start_meter(8)
        if not wait_for(lambda: shown_code(eight) == "4", 30, 0.1):
            fail(f"the restarted meter's tile did not come back: {shown_code(eight)}")
    except SystemExit:
        pass
    finally:
        if driver:
            driver.quit()
        stop(*children)

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
