#!/usr/bin/env python3
"""Reads ctest's JUnit report and names the failed tests that failed only because Wine
killed one of their programs after it had finished (the harness marks that on standard
error). Prints one test name a line; exits 0 when every failure is such a test (and
there was at least one), 1 when a failure has another cause."""
import sys
import xml.etree.ElementTree as ET

MARK = "wine-harness: killed by Wine at exit (status 137):"

def main(path):
    killed, other = [], []
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
            continue
        output = "".join(node.text or "" for node in case.iter() if node.tag in ("system-out", "failure"))
        (killed if MARK in output else other).append(case.get("name"))
    for name in killed:
        print(name)
    return 0 if killed and not other else 1

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
