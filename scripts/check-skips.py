#!/usr/bin/env python3
"""Counts what a CTest run really ran, from its JUnit file (ctest --output-junit).

A test that skipped itself (GoogleTest's GTEST_SKIP, a skip return code) or is disabled did not
run, so it is not a pass: each one fails the run unless a line of the allowed-skips file matches
its name. That file holds one entry per line, a test name pattern (shell style: * ? [..]), blanks,
then the reason the skip is acceptable; '#' starts a comment. An entry without a reason is an error.

Prints every skip with the reason the test gave, then one closing line:
    tests run: R (P passed, F failed); skipped: S (A listed in FILE, U not listed)
Exit status: 0 when nothing failed and every skip is listed, 1 otherwise, 2 on unusable input.
"""
import fnmatch
import os
import re
import sys
import xml.etree.ElementTree as ET

# The skip messages CTest writes for a test that ran and declared itself skipped.
SKIP_MESSAGES = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")


def read_allowed(path):
    """[(pattern, reason)] from the allowed-skips file; raises ValueError on an entry without reason."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                raise ValueError(f"{path}:{number}: '{parts[0]}' has no reason")
            entries.append((parts[0], parts[1].strip()))
    return entries


def skip_reason(output):
    """The text GoogleTest printed after 'Skipped', or the skip line itself, shortened to one line."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            reason = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                reason.append(follow.strip())
            text = " ".join(r for r in reason if r)
            return (text[:160] + "...") if len(text) > 160 else text
    for line in lines:
        if "SKIPPED" in line or "Skipped" in line:
            return line.strip()[:160]
    return ""


def classify(case):
    """'passed', 'failed' or 'skipped' for one <testcase>."""
    status = case.get("status", "")
    if status == "run":
        return "passed"
    if status == "disabled":
        return "skipped"
    if status == "notrun":
        skipped = case.find("skipped")
        message = skipped.get("message", "") if skipped is not None else ""
        # Any other "not run" (a missing executable, a failed fixture) CTest counts as failed.
        return "skipped" if message.startswith(SKIP_MESSAGES) else "failed"
    return "failed"


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} CTEST_JUNIT.xml ALLOWED_SKIPS.txt", file=sys.stderr)
        return 2
    junit, allowed_path = argv[1], argv[2]
    try:
        allowed = read_allowed(allowed_path)
        cases = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ValueError, ET.ParseError) as e:
        print(f"[skips] {e}", file=sys.stderr)
        return 2

    counts = {"passed": 0, "failed": 0}
    listed, unlisted = [], []
    for case in cases:
        kind = classify(case)
        if kind != "skipped":
            counts[kind] += 1
            continue
        name = case.get("name", "")
        out = case.find("system-out")
        marker = case.find("skipped")
        if case.get("status") == "disabled":
            said = "disabled"
        else:
            said = skip_reason((out.text or "") if out is not None else "") or marker.get("message", "")
        match = next((reason for pattern, reason in allowed if fnmatch.fnmatchcase(name, pattern)), None)
        (listed if match is not None else unlisted).append((name, said, match))

    shown = os.path.relpath(allowed_path, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if shown.startswith(".."):
        shown = allowed_path
    for name, said, reason in listed:
        print(f"[skips] allowed: {name} ({said}) -- listed: {reason}")
    if unlisted:
        print(f"[skips] these tests did not run and {shown} does not list them:")
        for name, said, _ in unlisted:
            print(f"[skips]   {name}: {said}")
    run = counts["passed"] + counts["failed"]
    skipped = len(listed) + len(unlisted)
    print(f"tests run: {run} ({counts['passed']} passed, {counts['failed']} failed); "
          f"skipped: {skipped} ({len(listed)} listed in {shown}, {len(unlisted)} not listed)")
    return 0 if counts["failed"] == 0 and not unlisted else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
