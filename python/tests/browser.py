"""Debian's headless Chromium driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: JSON messages ended by a NUL byte, commands on the
browser's fd 3, answers and events on its fd 4), with the standard library
alone: load a page, then read its DOM, the console's errors, the page's
exceptions, the log's errors and every URL the page asked for, and take a
screenshot."""

from __future__ import annotations

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

CHROMIUM = "/usr/bin/chromium"

# The flags of a quiet, local browser: no first-run pages, no background
# traffic, no updates, no sync, a profile of its own.
_FLAGS = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--hide-scrollbars",
    "--remote-debugging-pipe",
]

# Seconds: the browser starts in about one; a loaded machine is slower.
_TIMEOUT_S = 90.0


@dataclass
class PageVisit:
    """What a page did when it was loaded."""

    dom: str  # document.documentElement.outerHTML after the load
    screenshot_png: bytes
    errors: List[str] = field(default_factory=list)  # console errors, exceptions, log errors
    requests: List[str] = field(default_factory=list)  # every URL requested, the page's own first
    value: Any = None  # what the page's `evaluate` expression gave (a promise awaited)


class BrowserError(Exception):
    pass


def available() -> bool:
    return os.access(CHROMIUM, os.X_OK)


class _Pipe:
    def __init__(self, process: subprocess.Popen, to_browser: int, from_browser: int) -> None:
        self.process = process
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.buffer = b""
        self.next_id = 0
        self.events: List[Dict[str, Any]] = []

    def _read_message(self, deadline: float) -> Dict[str, Any]:
        while b"\0" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise BrowserError("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise BrowserError(f"the browser closed its pipe (status {self.process.poll()})")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method: str, params: Optional[Dict[str, Any]] = None, session: Optional[str] = None,
             deadline: Optional[float] = None) -> Dict[str, Any]:
        """Sends a command and returns its result; events that come first
        are kept in `events`."""
        self.next_id += 1
        command: Dict[str, Any] = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        deadline = deadline or time.monotonic() + _TIMEOUT_S
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error'].get('message')}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, method: str, deadline: float) -> Dict[str, Any]:
        for index, event in enumerate(self.events):
            if event["method"] == method:
                return self.events.pop(index)
        while True:
            message = self._read_message(deadline)
            if message.get("method") == method:
                return message
            if "method" in message:
                self.events.append(message)


def _error_text(event: Dict[str, Any]) -> Optional[str]:
    method, params = event["method"], event.get("params", {})
    if method == "Runtime.exceptionThrown":
        details = params.get("exceptionDetails", {})
        description = details.get("exception", {}).get("description") or details.get("text")
        return f"exception: {description}"
    if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
        words = [str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", [])]
        return f"console.{params['type']}: {' '.join(words)}"
    if method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
        entry = params["entry"]
        return f"log: {entry.get('text')} {entry.get('url', '')}".strip()
    return None


def visit(page_path: str, width_px: int = 1200, height_px: int = 1600, evaluate: Optional[str] = None) -> PageVisit:
    """Loads the page file in a fresh headless Chromium with a viewport of
    width_px x height_px and reports what it did; `evaluate`, a JavaScript
    expression, is run after the load (a promise is awaited) and its value
    kept. The sandbox of Debian's
    Chromium cannot run as root: --no-sandbox is passed only there."""
    profile = tempfile.mkdtemp(prefix="korvidal-chromium-")
    to_browser_read, to_browser_write = os.pipe()
    from_browser_read, from_browser_write = os.pipe()

    def wire_pipes() -> None:
        # In the child: fd 3 reads the commands, fd 4 writes the answers.
        # Moved above 10 first, so that neither dup2 lands on its own fd
        # (which would keep it close-on-exec) or on the other's.
        commands = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
        answers = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
        os.dup2(commands, 3)
        os.dup2(answers, 4)
        os.close(commands)
        os.close(answers)

    flags = _FLAGS + [f"--user-data-dir={profile}"] + (["--no-sandbox"] if os.geteuid() == 0 else [])
    log = tempfile.TemporaryFile()
    process = subprocess.Popen([CHROMIUM] + flags + ["about:blank"], stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, preexec_fn=wire_pipes, close_fds=False)
    os.close(to_browser_read)
    os.close(from_browser_write)
    pipe = _Pipe(process, to_browser_write, from_browser_read)
    try:
        deadline = time.monotonic() + _TIMEOUT_S
        target = pipe.send("Target.createTarget", {"url": "about:blank"}, deadline=deadline)["targetId"]
        session = pipe.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                            deadline=deadline)["sessionId"]
        for domain in ("Runtime", "Log", "Network", "Page"):
            pipe.send(f"{domain}.enable", session=session, deadline=deadline)
        pipe.send("Emulation.setDeviceMetricsOverride",
                  {"width": width_px, "height": height_px, "deviceScaleFactor": 1, "mobile": False},
                  session=session, deadline=deadline)
        pipe.events.clear()
        url = "file://" + os.path.abspath(page_path)
        pipe.send("Page.navigate", {"url": url}, session=session, deadline=deadline)
        pipe.wait_for("Page.loadEventFired", deadline)
        value = None
        if evaluate:
            answer = pipe.send("Runtime.evaluate", {"expression": evaluate, "returnByValue": True,
                                                    "awaitPromise": True}, session=session, deadline=deadline)
            value = answer.get("result", {}).get("value")
        dom = pipe.send("Runtime.evaluate", {"expression": "document.documentElement.outerHTML",
                                             "returnByValue": True}, session=session, deadline=deadline)
        shot = pipe.send("Page.captureScreenshot", {"format": "png"}, session=session, deadline=deadline)
        errors = [text for text in (_error_text(event) for event in pipe.events) if text]
        requests = [event["params"]["request"]["url"] for event in pipe.events
                    if event["method"] == "Network.requestWillBeSent"]
        try:
            pipe.send("Browser.close", deadline=time.monotonic() + 10)
        except BrowserError:
            pass
        return PageVisit(dom=dom["result"]["value"], screenshot_png=base64.b64decode(shot["data"]),
                         errors=errors, requests=requests, value=value)
    finally:
        os.close(to_browser_write)
        os.close(from_browser_read)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)
