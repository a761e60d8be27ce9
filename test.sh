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
ctest -j2 --output-on-failure --timeout 300 || rc=$?
smx_wine_stop
trap - EXIT
exit $rc
