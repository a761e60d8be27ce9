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
ctest -j2 --output-on-failure --timeout 300 --output-junit "$PWD/ctest-results.xml" || rc=$?
# Under load Wine now and then kills a finished program at exit (status 137) before its
# exit code reaches us; the harness marks it. When that is the only cause of every
# failure, those tests run once more, each named here; any other failure stands.
if (( rc != 0 )) && mapfile -t again < <(python3 "$root/scripts/killed_by_wine.py" ctest-results.xml) \
   && (( ${#again[@]} )) && python3 "$root/scripts/killed_by_wine.py" ctest-results.xml >/dev/null; then
  for t in "${again[@]}"; do echo "test.sh: rerunning $t: Wine killed one of its programs at exit"; done
  regex=$(printf '%s\n' "${again[@]}" | sed 's/[.[\*^$()+?{|]/\\&/g' | paste -sd'|')
  rc=0
  ctest --output-on-failure --timeout 300 -R "^($regex)\$" || rc=$?
fi
smx_wine_stop
trap - EXIT
exit $rc
