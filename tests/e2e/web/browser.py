#!/usr/bin/env python3
"""A real browser on a ticket's page: headless chromium, driven through its
DevTools protocol over --remote-debugging-pipe (NUL-ended JSON messages on
descriptors 3 and 4), opens PAGE, clicks the first file's link and then
"All as one ZIP", and waits until both downloads are complete in FOLDER.
Prints the names downloaded; exits 1 when a download did not complete.

usage: browser.py PAGE FOLDER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

page, folder = sys.argv[1], os.path.abspath(sys.argv[2])
browser = shutil.which("chromium") or shutil.which("chromium-browser")
profile = tempfile.mkdtemp(prefix="varok-chromium-")
to_browser_r, to_browser_w = os.pipe()
from_browser_r, from_browser_w = os.pipe()


def child_fds():
    os.dup2(to_browser_r, 3)
    os.dup2(from_browser_w, 4)


proc = subprocess.Popen(
    [browser, "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
     "--disable-gpu", "--disable-extensions", "--disable-background-networking", "--no-sandbox",
     f"--user-data-dir={profile}", "about:blank"],
    preexec_fn=child_fds, pass_fds=(3, 4), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(to_browser_r)
os.close(from_browser_w)
buffer = b""
next_id = 0
events = []


def read_message(deadline):
    global buffer
    while b"\0" not in buffer:
        if time.monotonic() > deadline:
            raise TimeoutError("the browser said nothing")
        chunk = os.read(from_browser_r, 65536)
        if not chunk:
            raise EOFError("the browser went away")
        buffer += chunk
    message, buffer = buffer.split(b"\0", 1)
    return json.loads(message)


def call(method, params=None, session=None, timeout=20):
    global next_id
    next_id += 1
    message = {"id": next_id, "method": method, "params": params or {}}
    if session:
        message["sessionId"] = session
    os.write(to_browser_w, json.dumps(message).encode() + b"\0")
    deadline = time.monotonic() + timeout
    while True:
        m = read_message(deadline)
        if m.get("id") == next_id:
            if "error" in m:
                raise RuntimeError(f"{method}: {m['error']}")
            return m.get("result", {})
        events.append(m)


def wait_event(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        for m in events:
            if predicate(m):
                events.remove(m)
                return m
        events.append(read_message(deadline))


try:
    call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder, "eventsEnabled": True})
    target = call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    call("Page.enable", session=session)
    call("Page.navigate", {"url": page}, session=session)
    wait_event(lambda m: m.get("method") == "Page.loadEventFired")
    names = []
    for selector in ("table a", "p a"):
        call("Runtime.evaluate", {"expression": f"document.querySelector({json.dumps(selector)}).click()"},
             session=session)
        begun = wait_event(lambda m: m.get("method") == "Browser.downloadWillBegin")
        guid = begun["params"]["guid"]
        names.append(begun["params"]["suggestedFilename"])
        done = wait_event(lambda m: m.get("method") == "Browser.downloadProgress"
                          and m["params"]["guid"] == guid and m["params"]["state"] in ("completed", "canceled"))
        if done["params"]["state"] != "completed":
            print("a download did not complete:", names[-1])
            sys.exit(1)
    print("\n".join(names))
finally:
    try:
        call("Browser.close", timeout=5)
    except Exception:  # noqa: BLE001 - it is going anyway
        pass
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(profile, ignore_errors=True)
