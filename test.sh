#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests and the Wine tests.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./scripts/setup.sh
./scripts/build.sh
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX="$root/build/wineprefix"
smx_wine_start
trap smx_wine_stop EXIT
cd build/native
rc=0
# Under load Wine now and then kills a finished program at exit (status 137) before
# its exit code reaches us: a failed test gets one more run, and both runs are shown.
ctest -j2 --output-on-failure --timeout 300 --repeat until-pass:2 || rc=$?
smx_wine_stop
trap - EXIT
exit $rc
