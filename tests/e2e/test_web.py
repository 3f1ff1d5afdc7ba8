"""The sysop's web view in a real browser: Debian's Chromium, headless,
driven by Selenium through chromedriver. Three doors on fd: lines, each with
a caller scripted to a different step, their consoles on sockets in one
directory; quicksift-web serves them. A watcher of our own on each door's
socket (console_watch.py, written from the protocol) tells what the door's
screen holds, cell by cell, to compare the page with."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.request
import uuid

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import HANG_SECONDS
from console_watch import Watcher
from door_harness import PRESS_ANY_KEY, PROMPT, PAUSE, Board, SocketCaller, mail_conference

TOKEN = "open sesame, 0600 only"
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500",
           "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff",
           "#ffff55", "#ffffff"]
CALLERS = {1: "Alice Able", 2: "Bob Baker", 3: "Carol Cole"}

ROW_TEXTS = """return Array.from(document.querySelectorAll('#screen .row'))
                   .map(r => r.textContent.replace(/ +$/, ''));"""
LIST_ROWS = """return Array.from(document.querySelectorAll('#nodes tbody tr'))
                  .map(tr => Array.from(tr.children).map(td => td.textContent));"""
ALL_SCREENS = """const screens = {};
                  for (const figure of document.querySelectorAll('#screens figure')) {
                    const title = figure.querySelector('a').textContent.split(' \u2014 ')[0];
                    screens[title] = Array.from(figure.querySelectorAll('.row'))
                        .map(r => r.textContent.replace(/ +$/, ''));
                  }
                  return screens;"""
CELL_STYLE = """const cell = document.querySelectorAll('#screen .row')[arguments[0]]
                    .children[arguments[1]];
                const style = getComputedStyle(cell);
                return [style.color, style.backgroundColor, cell.classList.contains('k')];"""


def rgb(hex_colour):
    return "rgb(%d, %d, %d)" % tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


@pytest.fixture
def sock_dir():
    path = pathlib.Path("/tmp") / ("qsweb-%d-%s" % (os.getpid(), uuid.uuid4().hex[:8]))
    path.mkdir(mode=0o700)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="qs-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1100,900", "--user-data-dir=" + profile]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture
def web(build_dir, tmp_path, sock_dir):
    token_file = tmp_path / "web.token"
    token_file.write_text(TOKEN + "\n")
    token_file.chmod(0o600)
    process = subprocess.Popen(
        [str(build_dir / "bin" / "quicksift-web"), "--sockets", str(sock_dir), "--listen", "127.0.0.1:0",
         "--token-file", str(token_file)], stderr=subprocess.PIPE, text=True)
    line = process.stderr.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    assert match, line
    yield "http://127.0.0.1:%s" % match.group(1)
    process.terminate()
    assert process.wait(HANG_SECONDS) == 0
    assert TOKEN not in process.stderr.read(), "the token is never logged"


def api(url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=HANG_SECONDS) as answer:
            return answer.status, json.loads(answer.read() or "null")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or "null")


def nodes(web):
    return {n["id"]: n for n in api(web + "/api/nodes")[1]}


def mail_for(name):
    """A conference of two messages for the caller."""
    conference = mail_conference(1, name="Main")
    conference["users"][0]["name"] = name
    for message in conference["messages"]:
        message["to"] = name
    return conference


def start_nodes(door, doors, tmp_path, sock_dir):
    """Three doors, each its caller's board and line; returns (board,
    caller, run, watcher) by node number."""
    started = {}
    for number, name in CALLERS.items():
        board = Board(tmp_path / ("node%d" % number), {
            "node": str(number), "paths": "drive",
            "drop": {"user_name": name, "local_mode": 0, "time_left_secs": 3600,
                     "status_line_on": 1},
            "conferences": [mail_for(name)]})
        caller = SocketCaller()
        sock = sock_dir / ("node%d.sock" % number)
        run = doors(door, board, [str(number), "NODE%d" % number, "y"], caller=caller,
                    env={"QUICKSIFT_CONSOLE": "unix:%s" % sock})
        started[number] = (board, caller, run, Watcher(sock))
    return started


def page_rows(browser):
    return browser.execute_script(ROW_TEXTS)


def wait_page(browser, check, what):
    WebDriverWait(browser, HANG_SECONDS).until(lambda _: check(), what)


def test_the_sysop_watches_three_nodes_and_types_with_the_token(
        door, doors, tmp_path, sock_dir, web, browser, build_dir):
    for directory in ("node1", "node2", "node3"):
        (tmp_path / directory).mkdir()
    started = start_nodes(door, doors, tmp_path, sock_dir)
    # Node 1 stays at the compression prompt, node 2 goes on to the key that
    # starts the download, node 3 through the download to the final pause.
    for number, (board, caller, run, watcher) in started.items():
        caller.wait_for(PROMPT)
    started[2][1].send(b"1\r")
    started[2][1].wait_for(PRESS_ANY_KEY)
    started[3][1].send(b"1\r")
    started[3][1].wait_for(PRESS_ANY_KEY)
    started[3][1].send(b"k")
    started[3][1].wait_for(PAUSE)
    for number, state in ((1, "compression"), (2, "download-key"), (3, "pause")):
        started[number][3].wait_state(state)

    # The node list: the three callers and what their doors do.
    browser.get(web + "/")
    expected = {"Node 1": ("Alice Able", "compression prompt"),
                "Node 2": ("Bob Baker", "waiting to download"),
                "Node 3": ("Carol Cole", "pause")}

    def listed():
        # Read in one go: the table is made anew with every change.
        rows = browser.execute_script(LIST_ROWS)
        return {cells[0]: (cells[1], cells[2]) for cells in rows}
    wait_page(browser, lambda: listed() == expected, "the callers and their states")
    listing = nodes(web)
    assert {k: (v["caller"], v["state"], v["messages"]) for k, v in listing.items()} == {
        "node1": ("Alice Able", "compression", 2), "node2": ("Bob Baker", "download-key", 2),
        "node3": ("Carol Cole", "pause", 2)}
    assert all(v["bytes"] > 0 and 3500 < v["time_left"] <= 3600 for v in listing.values())

    # Each node's page: the screen's text, and the colours of its cells,
    # as the door's own watcher has them. Every page is a late viewer: the
    # banner went out long before it was opened.
    shown = {}
    for number, (board, caller, run, watcher) in started.items():
        browser.get(web + "/node/node%d" % number)
        wait_page(browser, lambda: page_rows(browser) == watcher.text_rows(),
                  "node %d's screen" % number)
        rows = page_rows(browser)
        assert len(rows) == 25 and "QuickSift 1.0" in rows[3] and CALLERS[number] in rows[0]
        samples = [(0, 0), (0, 40), (3, 0), (3, 20)] + [(r, c) for r in (5, 9, 14, 23)
                                                          for c in (0, 10, 35, 79)]
        for row, column in samples:
            attribute = watcher.attribute(row, column)
            colour, background, blink = browser.execute_script(CELL_STYLE, row, column)
            assert (colour, background, blink) == (
                rgb(PALETTE[attribute & 15]), rgb(PALETTE[(attribute >> 4) & 7]),
                bool(attribute & 0x80)), (number, row, column, attribute)
        shown[number] = rows

    # All screens on one page, small: the same three screens.
    browser.get(web + "/all")
    wait_page(browser, lambda: browser.execute_script(ALL_SCREENS) == {
        "Node %d: %s" % (n, CALLERS[n]): started[n][3].text_rows() for n in CALLERS},
        "every screen on one page")

    # Keys without logging in are refused, and the door's time stays.
    browser.get(web + "/node/node1")
    watcher1 = started[1][3]
    wait_page(browser, lambda: page_rows(browser) == watcher1.text_rows(), "node 1's screen")
    left = int(watcher1.field("time_left"))
    screen = browser.find_element(By.ID, "screen")
    ActionChains(browser).click(screen).send_keys(Keys.PAGE_UP).perform()
    message = browser.find_element(By.ID, "message")
    wait_page(browser, lambda: "Refused: log in to type keys" in message.text, "the refusal")
    assert api(web + "/api/nodes/node1/keys", b"PgUp\n")[0] == 403
    assert api(web + "/api/nodes/node1/keys", b"PgUp\n",
               {"Authorization": "Bearer " + TOKEN})[0] == 403, "the token is no session"
    assert api(web + "/api/login", b"wrong")[0] == 403
    assert int(watcher1.field("time_left")) <= left

    # Logged in with the token, PgUp on the page gives the caller five
    # minutes more: the door says so, and its status line shows it.
    browser.find_element(By.ID, "password").send_keys(TOKEN)
    browser.find_element(By.CSS_SELECTOR, "#login button").click()
    wait_page(browser, lambda: browser.find_element(By.ID, "sysop").is_displayed(), "logged in")
    ActionChains(browser).click(screen).send_keys(Keys.PAGE_UP).perform()
    watcher1.wait_for(lambda: int(watcher1.field("time_left")) >= left + 290, "PgUp's time")
    wait_page(browser, lambda: "Left: 6" in page_rows(browser)[0], "the status line's minutes")
    wait_page(browser, lambda: page_rows(browser) == watcher1.text_rows(), "node 1's screen")
    shown[1] = page_rows(browser)
    browser.save_screenshot(str(build_dir / "web-node.png"))

    # Node 3's caller leaves: the door ends, and its node leaves the list.
    browser.get(web + "/")
    wait_page(browser, lambda: len(listed()) == 3, "three nodes listed")
    board, caller, run, watcher = started[3]
    caller.hang_up()
    assert run.wait() == 0
    wait_page(browser, lambda: set(listed()) == {"Node 1", "Node 2"}, "node 3 gone from the list")
    assert set(nodes(web)) == {"node1", "node2"}

    # What each page showed is the screen the door dumped when it ended.
    for number in (1, 2):
        started[number][1].hang_up()
        assert started[number][2].wait() == 0
    wait_page(browser, lambda: not listed(), "every node gone")
    for number, (board, caller, run, watcher) in started.items():
        assert shown[number] == board.screen_dump().split("\n")[:25], number
