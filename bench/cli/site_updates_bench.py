#!/usr/bin/env python3
"""What making the site's pages costs a run: quillvane-cli against the test site, with and without
the pages after the run.

The site answers a save in about 7 ms, like a real DedeCMS on PHP 8, runs the requests of one
session one after the other (PHP's session lock) and holds a category of 2,000 articles before the
run. Prints each run's time, the ratio, and the page-making requests per article.

    python3 bench/cli/site_updates_bench.py build/default/src/cli/quillvane-cli [ARTICLES] [REPEATS]
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PASSWORD = "Bench_Pass_1"
CATEGORY = 3
EXISTING = 2000


def start_site() -> tuple[subprocess.Popen, str]:
    proc = subprocess.Popen([sys.executable, str(ROOT / "tools" / "dedecms_site.py"), "--port", "0",
                             "--password", PASSWORD, "--save-delay-ms", "7", "--session-lock"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline().split()
    return proc, "http://" + line[1]


def call(url: str, path: str, body: dict | None = None):
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url + path, data=data)) as answer:
        return json.loads(answer.read())


# none: the site asks for no after-save task (what a run cost before it ran them); tasks: the
# per-article tasks only (--no-update-pages); all: the tasks and the pages after the run.
MODES = ("none", "tasks", "all")


def one_run(cli: str, url: str, folder: Path, mode: str) -> tuple[float, dict, int]:
    call(url, "/_test/config", {"make_prenext": mode != "none"})
    call(url, "/_test/reset", {})
    call(url, "/_test/seed", {"typeid": CATEGORY, "count": EXISTING})
    for ledger in folder.glob(".quillvane-ledger-*"):
        ledger.unlink()
    args = [cli, "publish", "--site", url, "--account", "admin", "--category", str(CATEGORY),
            "--dir", str(folder), "--threads", "4", "--retries", "0"]
    if mode != "all":
        args.append("--no-update-pages")
    start = time.monotonic()
    done = subprocess.run(args, env={**os.environ, "QV_PASSWORD": PASSWORD}, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"quillvane-cli failed ({done.returncode}): {done.stderr}{done.stdout[-500:]}")
    stored = call(url, "/_test/state")["articles"] - EXISTING
    return seconds, call(url, "/_test/pages")["requests"], stored


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli = sys.argv[1]
    articles = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    proc, url = start_site()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            for i in range(articles):
                (folder / f"a{i:05d}.txt").write_text(f"正文 {i}", encoding="utf-8")
            times: dict[str, list[float]] = {mode: [] for mode in MODES}
            requests: dict[str, dict] = {}
            for _ in range(repeats):
                for mode in MODES:
                    seconds, counted, stored = one_run(cli, url, folder, mode)
                    assert stored == articles, stored
                    times[mode].append(seconds)
                    requests[mode] = counted
    finally:
        proc.terminate()
        proc.wait()
    base = statistics.median(times["none"])
    print(f"{articles} articles into a category of {EXISTING}, save ~7 ms, medians of {repeats} runs")
    for mode in MODES:
        median = statistics.median(times[mode])
        counted = requests[mode]
        total = sum(counted.values())
        print(f"  {mode:5}  {median:6.2f} s  ratio {median / base:.3f}  page-making requests {total} "
              f"({total / articles:.3f} per article) {json.dumps(counted, sort_keys=True)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
