#!/usr/bin/env python3
"""The floor check catches what it is for: run on small trees of its own, each with one
fault, it must name the fault and fail; on a clean tree it must pass.

  check_floors_test.py CHECKER CXX
"""
import os
import subprocess
import sys
import tempfile

CHECKER, CXX = sys.argv[1], sys.argv[2]
FLOORS = 'core\nstore\noutputs commands\nui\napart server\nuse outputs server\n'


def tree(files):
    root = tempfile.mkdtemp(prefix='floors-')
    for path, text in {'floors.txt': FLOORS, **files}.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)) or root, exist_ok=True)
        with open(os.path.join(root, path), 'w') as f:
            f.write(text)
    return root


def library(root, folder, source):
    """libsmx_<folder>.a of one object compiled from source."""
    obj = os.path.join(root, f'{folder}.o')
    src = os.path.join(root, f'{folder}_lib.cpp')
    with open(src, 'w') as f:
        f.write(source)
    subprocess.run([CXX, '-c', src, '-o', obj], check=True)
    subprocess.run(['ar', 'rcs', os.path.join(root, 'libs', f'libsmx_{folder}.a'), obj], check=True)


def check(root, libs=False):
    args = [sys.executable, CHECKER, '--root', root] + (['--libs', os.path.join(root, 'libs')] if libs else [])
    run = subprocess.run(args, capture_output=True, text=True)
    return run.returncode, run.stdout


CLEAN = {
    'core/text.h': '#pragma once\n',
    'store/db.cpp': '#include "core/text.h"\n#include "store/db.h"\n',
    'store/db.h': '#pragma once\n',
    'outputs/log.cpp': '#include "store/db.h"\n#include "server/iface.h"\n',
    'server/iface.h': '#pragma once\n',
    'ui/window.cpp': '#include "outputs/log.h"\n#include "commands/cmd.h"\n',
}

cases = [
    # name, extra files, text the report must hold (None: clean)
    ('clean tree', {}, None),
    ('an include up a floor', {'store/up.cpp': '#include "ui/window.h"\n'},
     'store/up.cpp:1: includes ui/window.h: ui/ is 2 floor(s) above store/'),
    ('an include across one floor', {'commands/cmd.cpp': '\n#include "outputs/log.h"\n'},
     'commands/cmd.cpp:2: includes outputs/log.h: outputs/ is on the same floor as commands/'),
    ('the server reaching the terminal', {'server/srv.cpp': '#include "core/text.h"\n'},
     'includes core/text.h: core/ is apart from server/'),
    ('files in a circle', {'store/a.h': '#include "store/b.h"\n', 'store/b.h': '#include "a.h"\n'},
     'files that include each other in a circle: store/a -> store/b -> store/a'),
]
failures = []
for name, extra, expected in cases:
    code, out = check(tree({**CLEAN, **extra}))
    if expected is None and code != 0:
        failures.append(f'{name}: failed a clean tree:\n{out}')
    if expected is not None and (code == 0 or expected not in out):
        failures.append(f'{name}: exit code {code}, wanted a report holding "{expected}":\n{out}')

# A call up a floor through a declaration written by hand: no include shows it, the
# libraries do. The same call down a floor is allowed.
for name, caller, expected in [
    ('a call up a floor', 'store', 'libsmx_store.a(store.o) takes ShowWindowOfUi() from libsmx_ui.a: ui/ is 2 floor(s) above store/'),
    ('a call down a floor', 'ui', None),
]:
    root = tree(CLEAN)
    os.makedirs(os.path.join(root, 'libs'))
    library(root, 'ui' if caller != 'ui' else 'store', 'void ShowWindowOfUi() {}\n')
    library(root, caller, 'void ShowWindowOfUi();\nvoid Caller() { ShowWindowOfUi(); }\n')
    code, out = check(root, libs=True)
    if expected is None and code != 0:
        failures.append(f'{name}: refused:\n{out}')
    if expected is not None and (code == 0 or expected not in out):
        failures.append(f'{name}: exit code {code}, wanted "{expected}":\n{out}')

for f in failures:
    print(f)
print(f'check_floors_test: {len(failures)} failure(s)')
sys.exit(1 if failures else 0)
