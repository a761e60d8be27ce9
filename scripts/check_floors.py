#!/usr/bin/env python3
"""Checks the floors of floors.txt against the code: every include and every link.

  check_floors.py [--root DIR] [--libs DIR ...]

Fails (exit code 1, one line per finding) on
  - an include of a folder that is not below the including one (up a floor, or
    across to a folder on the same floor),
  - a circle of files that include each other (x.h and x.cpp count as one file),
  - a symbol that a folder's library takes from the library of a folder it may not
    use (libsmx_<folder>.a under each --libs DIR): a call that goes up without an
    include, through a declaration written by hand.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.c', '.cpp', '.h', '.rc', '.in', '.idl')
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def read_floors(path):
    """Returns (floor of each folder, folders apart, extra uses as (user, used))."""
    floor, apart, uses = {}, set(), set()
    level = 0
    for raw in open(path, encoding='utf-8'):
        line = raw.split('#', 1)[0].split()
        if not line:
            continue
        if line[0] == 'apart':
            apart.update(line[1:])
        elif line[0] == 'use':
            uses.add((line[1], line[2]))
        else:
            for folder in line:
                floor[folder] = level
            level += 1
    return floor, apart, uses


class Floors:
    def __init__(self, path):
        self.floor, self.apart, self.uses = read_floors(path)
        self.folders = set(self.floor) | self.apart

    def may_use(self, user, used):
        if user == used or (user, used) in self.uses:
            return True
        if user in self.floor and used in self.floor:
            return self.floor[used] < self.floor[user]
        return False

    def why_not(self, user, used):
        if user in self.apart or used in self.apart:
            return f'{used}/ is apart from {user}/'
        a, b = self.floor[user], self.floor[used]
        if a == b:
            return f'{used}/ is on the same floor as {user}/'
        return f'{used}/ is {b - a} floor(s) above {user}/'


def source_files(root, folders):
    for folder in sorted(folders):
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')


def includes_of(root, rel):
    """(line number, included path relative to root) of each quoted include."""
    folder = os.path.dirname(rel)
    with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            # A bare name is a file of the including folder.
            yield number, target if '/' in target else f'{folder}/{target}'


def check_includes(root, floors):
    findings = []
    edges = collections.defaultdict(set)  # file -> files it includes (x.h and x.cpp as one)

    def unit(path):
        return os.path.splitext(path)[0]

    for rel in source_files(root, floors.folders):
        user = rel.split('/')[0]
        for number, target in includes_of(root, rel):
            used = target.split('/')[0]
            if used not in floors.folders:
                continue  # system, generated and third-party headers
            if not floors.may_use(user, used):
                findings.append(f'{rel}:{number}: includes {target}: {floors.why_not(user, used)}')
            if os.path.exists(os.path.join(root, target)) and unit(target) != unit(rel):
                edges[unit(rel)].add(unit(target))
    for circle in circles(edges):
        findings.append('files that include each other in a circle: ' + ' -> '.join(circle + circle[:1]))
    return findings


def circles(edges):
    """The strongly connected groups of more than one file, each in a found order."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def nm_lines(archive):
    for nm in ('nm', 'x86_64-w64-mingw32-nm'):
        try:
            out = subprocess.run([nm, '-A', '-C', archive], capture_output=True, text=True)
        except FileNotFoundError:
            continue
        if out.returncode == 0:
            return out.stdout.splitlines()
    raise SystemExit(f'check_floors: no nm reads {archive}')


SYMBOL = re.compile(r'^(?P<where>.*?):\s*(?:[0-9a-fA-F]+\s+)?(?P<kind>[A-Za-z])\s+(?P<name>.+)$')


def check_links(lib_dirs, floors):
    findings = []
    for lib_dir in lib_dirs:
        archives = {}
        for dirpath, _, filenames in os.walk(lib_dir):
            for name in filenames:
                m = re.fullmatch(r'libsmx_(\w+)\.a', name)
                if m and m.group(1) in floors.folders:
                    archives[m.group(1)] = os.path.join(dirpath, name)
        defined = collections.defaultdict(set)  # symbol -> folders with a strong definition
        needed = collections.defaultdict(dict)  # folder -> symbol -> object that needs it
        for folder, archive in sorted(archives.items()):
            for line in nm_lines(archive):
                m = SYMBOL.match(line)
                if not m:
                    continue
                kind, name = m.group('kind'), m.group('name')
                obj = m.group('where').split(':')[-1]
                if kind == 'U':
                    needed[folder].setdefault(name, obj)
                elif kind.isupper() and kind not in 'WVU':
                    defined[name].add(folder)
        for folder in sorted(needed):
            for name, obj in sorted(needed[folder].items()):
                owners = defined.get(name, set())
                if not owners or folder in owners or any(floors.may_use(folder, o) for o in owners):
                    continue
                owner = sorted(owners)[0]
                findings.append(f'{os.path.basename(archives[folder])}({obj}) takes {name} from '
                                f'libsmx_{owner}.a: {floors.why_not(folder, owner)}')
    return findings


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--libs', action='append', default=[])
    args = parser.parse_args()
    floors = Floors(os.path.join(args.root, 'floors.txt'))
    findings = check_includes(args.root, floors) + check_links(args.libs, floors)
    for line in findings:
        print(line)
    libs = f', the libraries under {", ".join(args.libs)}' if args.libs else ''
    print(f'check_floors: {len(findings)} finding(s) in the includes of {", ".join(sorted(floors.folders))}{libs}')
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
