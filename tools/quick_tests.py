#!/usr/bin/env python3
"""Runs the GoogleTest cases ctest selects, a suite per process instead of a case.

ctest registers one entry per case, so each case pays a process start and a
world suite one test world per case. This runner asks ctest for the same
entries (the same label selection, so the same cases), groups the cases of
one program by suite and runs each group as one process with an explicit list
of its cases; a suite whose cases took long on the last run is split into a
few processes so the wall time stays near the longest case. Entries that are
not GoogleTest cases run one per process as ctest would run them.

Every selected case must report: a case that fails, crashes or is still
running at the time-out counts as failed and its part of the log is printed;
cases that never started after a crash are run again in a process of their
own. A process that ends non-zero after all its cases passed counts as one
failure. The last line has ctest's form, "N% tests passed, N tests failed out
of N". Usage:

    quick_tests.py --preset PRESET --labels REGEX --logs DIR [--regex REGEX] [--jobs N]
                   [--shuffle] [--listing FILE]
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

KNOWN_PROPERTIES = {"LABELS", "SKIP_REGULAR_EXPRESSION", "TIMEOUT", "WORKING_DIRECTORY",
                    "ENVIRONMENT"}
FILTER = "--gtest_filter="
ALSO_DISABLED = "--gtest_also_run_disabled_tests"
# A test world takes about a second to start; unit cases take milliseconds.
GUESS_SECONDS = {"world": 1.0}
GUESS_DEFAULT = 0.05
# A group is split when it would run longer than this (or a share of the
# whole, when that is longer).
SPLIT_SECONDS = 3.0
# A parameterised case's result line goes on ", where GetParam() = ..." before its time.
LINE = re.compile(r"^\[ +(RUN|OK|FAILED|SKIPPED) +\] ([^\s,]+)(?:.*\((\d+) ms\))?$", re.MULTILINE)


class Entry:
    """One ctest entry: its command, folder, environment, time-out and label."""

    def __init__(self, test):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        unknown = set(props) - KNOWN_PROPERTIES
        if unknown:
            raise SystemExit(f"{test['name']}: test properties this runner does not apply: "
                             f"{sorted(unknown)}; run it under ctest or teach the runner")
        self.name = test["name"]
        self.command = test["command"]
        self.cwd = props.get("WORKING_DIRECTORY")
        self.env = tuple(props.get("ENVIRONMENT", []))
        self.timeout = float(props.get("TIMEOUT", 1500))
        self.label = (props.get("LABELS") or ["?"])[0]
        cmd = self.command
        self.case = None
        if len(cmd) == 3 and cmd[1].startswith(FILTER) and cmd[2] == ALSO_DISABLED:
            case = cmd[1][len(FILTER):]
            if "*" not in case and "?" not in case and ":" not in case and "." in case:
                self.case = case

    def suite(self):
        return self.case.split(".", 1)[0]

    def environment(self):
        env = dict(os.environ)
        for item in self.env:
            key, _, value = item.partition("=")
            env[key] = value
        return env


class Group:
    """Cases of one program and suite run in one process."""

    def __init__(self, program, entries, title):
        self.program = program
        self.entries = entries
        self.title = title

    def expected(self, times):
        return sum(expected_seconds(e, times) for e in self.entries)


def expected_seconds(entry, times):
    return times.get(entry.name, GUESS_SECONDS.get(entry.label, GUESS_DEFAULT))


def plan(entries, times, jobs):
    """The processes to run: single entries, and suites split by expected time."""
    singles = [e for e in entries if e.case is None]
    by_suite = {}
    for e in entries:
        if e.case is not None:
            by_suite.setdefault((e.command[0], e.cwd, e.env, e.suite()), []).append(e)
    total = sum(expected_seconds(e, times) for e in entries)
    limit = max(SPLIT_SECONDS, total / (4 * jobs))
    groups = []
    for (program, _, _, suite), members in by_suite.items():
        seconds = sum(expected_seconds(e, times) for e in members)
        parts = max(1, min(len(members), round(seconds / limit)))
        # Longest first into the lightest part, so the parts come out even.
        buckets = [[0.0, []] for _ in range(parts)]
        for e in sorted(members, key=lambda m: -expected_seconds(m, times)):
            lightest = min(buckets, key=lambda b: b[0])
            lightest[0] += expected_seconds(e, times)
            lightest[1].append(e)
        for k, (_, chosen) in enumerate(buckets):
            order = {id(m): i for i, m in enumerate(members)}
            chosen.sort(key=lambda m: order[id(m)])
            title = f"{os.path.basename(program)} {suite}"
            if parts > 1:
                title += f" [{k + 1}/{parts}]"
            groups.append(Group(program, chosen, title))
    groups.sort(key=lambda g: -g.expected(times))
    return singles, groups


def ending(status):
    if status is None:
        return "time-out"
    return f"signal {-status}" if status < 0 else f"exit status {status}"


def safe_name(title):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", title).strip("_")


def run_process(command, entry, timeout, log_path):
    """Runs one process into its log; returns (exit status or None on time-out, output)."""
    with open(log_path, "w", encoding="utf-8", errors="replace") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        try:
            done = subprocess.run(command, cwd=entry.cwd, env=entry.environment(),
                                  stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, timeout=timeout, check=False)
            status = done.returncode
        except subprocess.TimeoutExpired:
            status = None
        if status is None:
            log.write(f"\n(time-out after {timeout:.0f} s: the process was killed)\n")
    return status, pathlib.Path(log_path).read_text(encoding="utf-8", errors="replace")


def case_section(output, case):
    """The lines a case printed, from its RUN line to its result line."""
    start = output.find(f"[ RUN      ] {case}\n")
    if start < 0:
        return output[-4000:]
    end_match = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] " + re.escape(case) + r"\b.*$",
                           re.MULTILINE).search(output, start)
    end = end_match.end() if end_match else len(output)
    return output[start:end]


class Results:
    def __init__(self):
        self.outcome = {}  # entry name -> "passed" | "failed" | "skipped"
        self.seconds = {}
        self.failures = []  # (name, log path, text to show)
        self.extra_failures = 0
        self.walls = []  # (seconds, process title)


def run_group(group, logs, results, serial, extra_args=()):
    """Runs a group's cases in one process; the cases a crash kept from starting run again."""
    pending = list(group.entries)
    attempt = 0
    began = time.monotonic()
    while pending:
        attempt += 1
        first = pending[0]
        cases = ":".join(e.case for e in pending)
        name = safe_name(group.title) + (f".retry{attempt - 1}" if attempt > 1 else "")
        log_path = logs / f"{name}.log"
        timeout = min(sum(e.timeout for e in pending),
                      max(e.timeout for e in pending) + 30 * len(pending))
        status, output = run_process([group.program, FILTER + cases, ALSO_DISABLED, *extra_args],
                                     first, timeout, log_path)
        reported = {}
        for kind, case, ms in LINE.findall(output):
            if kind == "RUN":
                reported.setdefault(case, None)
            elif reported.get(case) is None:
                # The first result line; the summary at the end names failures again.
                reported[case] = (kind, int(ms) / 1000 if ms else 0.0)
        left = []
        crashed = None
        for e in pending:
            if e.case not in reported:
                left.append(e)
                continue
            result = reported[e.case]
            if result is None:
                crashed = e
                why = ending(status)
                with serial:
                    results.outcome[e.name] = "failed"
                    results.failures.append((e.name, log_path,
                                             case_section(output, e.case) +
                                             f"\n(the case did not finish: {why})"))
                continue
            kind, seconds = result
            with serial:
                results.seconds[e.name] = seconds
                if kind == "OK":
                    results.outcome[e.name] = "passed"
                elif kind == "SKIPPED":
                    results.outcome[e.name] = "skipped"
                else:
                    results.outcome[e.name] = "failed"
                    results.failures.append((e.name, log_path, case_section(output, e.case)))
        if left and crashed is None and status == 0:
            # The program ran and ended well without naming these cases: they
            # do not exist under this name any more.
            with serial:
                for e in left:
                    results.outcome[e.name] = "failed"
                    results.failures.append((e.name, log_path, "(the program did not run it)"))
            left = []
        if not left and status != 0 and crashed is None:
            all_passed = all(results.outcome.get(e.name) != "failed" for e in pending)
            if all_passed:
                with serial:
                    results.extra_failures += 1
                    why = ending(status)
                    results.failures.append((f"{group.title} (the process: {why})", log_path,
                                             output[-4000:]))
        if left and len(left) == len(pending):
            # Nothing ran at all: the process could not start its cases.
            with serial:
                for e in left:
                    results.outcome[e.name] = "failed"
                    results.failures.append((e.name, log_path, output[-4000:]))
            left = []
        pending = left
    with serial:
        results.walls.append((time.monotonic() - began, f"{group.title} ({len(group.entries)} cases)"))
    return group


def run_single(entry, logs, results, serial):
    log_path = logs / f"{safe_name(entry.name)}.log"
    started = time.monotonic()
    status, output = run_process(entry.command, entry, entry.timeout, log_path)
    skip = re.search(r"\[  SKIPPED \]", output) and entry.case is not None
    with serial:
        results.seconds[entry.name] = time.monotonic() - started
        results.walls.append((results.seconds[entry.name], entry.name))
        if status == 0:
            results.outcome[entry.name] = "skipped" if skip else "passed"
        else:
            results.outcome[entry.name] = "failed"
            results.failures.append((entry.name, log_path, output[-4000:]))
    return entry


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preset", default="dev")
    parser.add_argument("--labels", default="")
    parser.add_argument("--logs", required=True)
    parser.add_argument("--regex", help="only the tests whose names match (ctest -R)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--shuffle", action="store_true",
                        help="each process runs its cases in a random order (gtest's shuffle)")
    parser.add_argument("--listing", help="ctest's --show-only=json-v1 listing, read from this file")
    args = parser.parse_args()

    if args.listing:
        listed = pathlib.Path(args.listing).read_text(encoding="utf-8")
    else:
        selection = ["-L", args.labels] + (["-R", args.regex] if args.regex else [])
        listing = subprocess.run(["ctest", "--preset", args.preset, "-N", *selection,
                                  "--show-only=json-v1"], capture_output=True, text=True,
                                 check=False)
        if listing.returncode != 0:
            print(listing.stdout + listing.stderr)
            print("0% tests passed, 1 tests failed out of 1")
            return 1
        listed = listing.stdout
    entries = [Entry(t) for t in json.loads(listed).get("tests", [])]
    logs = pathlib.Path(args.logs)
    (logs / "cases").mkdir(parents=True, exist_ok=True)
    for old in (logs / "cases").glob("*.log"):
        old.unlink()
    times_file = logs / "quick-times.json"
    try:
        times = json.loads(times_file.read_text())
    except (OSError, ValueError):
        times = {}

    singles, groups = plan(entries, times, args.jobs)
    print(f"{len(entries)} tests: {len(groups)} suite processes, {len(singles)} single entries, "
          f"{args.jobs} at a time (logs in {logs / 'cases'})", flush=True)
    results = Results()
    serial = threading.Lock()
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        extra = ["--gtest_shuffle"] if args.shuffle else []
        work = [pool.submit(run_group, g, logs / "cases", results, serial, extra) for g in groups]
        work += [pool.submit(run_single, e, logs / "cases", results, serial) for e in singles]
        for done in concurrent.futures.as_completed(work):
            done.result()
    wall = time.monotonic() - started

    for name, log_path, text in results.failures:
        print(f"\n---- FAILED {name}  (log: {log_path})")
        print(text.rstrip())
    missing = [e.name for e in entries if e.name not in results.outcome]
    for name in missing:
        print(f"---- FAILED {name}: no result")
    failed = sum(1 for o in results.outcome.values() if o == "failed") + len(missing)
    failed += results.extra_failures
    skipped = sum(1 for o in results.outcome.values() if o == "skipped")
    total = len(entries) + results.extra_failures
    times.update(results.seconds)
    times_file.write_text(json.dumps(times, indent=0, sort_keys=True))

    if failed:
        print("\nThe following tests FAILED:")
        for name, _, _ in results.failures:
            print(f"\t{name}")
    print("\nThe longest processes:")
    for seconds, title in sorted(results.walls, reverse=True)[:5]:
        print(f"  {seconds:6.1f} s  {title}")
    summed = sum(results.seconds.values())
    print(f"\n{skipped} skipped; the cases' own times add up to {summed:.1f} s")
    percent = 100 * (total - failed) // total if total else 100
    print(f"{percent}% tests passed, {failed} tests failed out of {total}")
    print(f"Total Test time (real) = {wall:.2f} sec")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
