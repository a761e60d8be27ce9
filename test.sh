#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests and the Wine tests.
# SMX_TEST_SLOTS (default 5): Wine prefixes the Wine tests run in side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./scripts/setup.sh
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX="$root/build/wineprefix"
slots=${SMX_TEST_SLOTS:-5}
# A fresh clone makes its Wine prefixes while the build runs.
mkdir -p build
smx_wine_prefixes "$slots" >build/prefixes.log 2>&1 &
prefixes=$!
./scripts/build.sh
if ! wait "$prefixes"; then
  cat build/prefixes.log >&2
  exit 1
fi
smx_wine_slots_start "$slots"
trap smx_wine_slots_stop EXIT
cd build/native
# One "wine" resource per slot: ctest gives each Wine test a slot no other test holds.
slots_file=$PWD/wine-slots.json
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine": ['
  for ((i = 0; i < slots; i++)); do printf '%s{"id": "%d", "slots": 1}' "$([[ $i -gt 0 ]] && echo ', ')" "$i"; done
  printf ']}]}\n'
} >"$slots_file"
rc=0
ctest -j"$((slots + 1))" --resource-spec-file "$slots_file" --output-on-failure --timeout 300 \
  --output-junit "$PWD/ctest-results.xml" || rc=$?
# Under load Wine now and then kills a finished program at exit (status 137) before its
# exit code reaches us; the harness marks it. When that is the only cause of every
# failure, those tests run once more, each named here; any other failure stands.
if (( rc != 0 )) && mapfile -t again < <(python3 "$root/scripts/killed_by_wine.py" ctest-results.xml) \
   && (( ${#again[@]} )) && python3 "$root/scripts/killed_by_wine.py" ctest-results.xml >/dev/null; then
  for t in "${again[@]}"; do echo "test.sh: rerunning $t: Wine killed one of its programs at exit"; done
  regex=$(printf '%s\n' "${again[@]}" | sed 's/[.[\*^$()+?{|]/\\&/g' | paste -sd'|')
  rc=0
  ctest --resource-spec-file "$slots_file" --output-on-failure --timeout 300 -R "^($regex)\$" || rc=$?
fi
smx_wine_slots_stop
trap - EXIT
exit $rc
