#!/usr/bin/env bash
# The end-to-end suite as ctest runs it: install the pinned clients (npm ci, skipped while
# node_modules matches the lock file), start a devnet of its own on free loopback ports in a
# scratch folder, run test/*.test.mjs with node's test runner, stop the devnet. Exit 77 (a skip)
# only when node or npm is missing (scripts/setup installs them).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
export ORVANE_BUILD_DIR="${ORVANE_BUILD_DIR:-$root/build}"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: node and npm are not installed (scripts/setup installs them from Debian)"
  exit 77
fi

cd "$here"
./install.sh || { echo "e2e: npm ci failed" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/orvane-e2e.XXXXXX")"
base=$((20000 + (RANDOM % 2000) * 10))
http_port=$base ws_port=$((base + 1)) vantor_port=$((base + 2)) consensus_port=$((base + 3))
"$root/scripts/devnet" --no-build --dir "$scratch/devnet" --http-port "$http_port" --ws-port "$ws_port" \
  --vantor-port "$vantor_port" --consensus-port "$consensus_port" --empty-block-interval 5 \
  >"$scratch/devnet.out" 2>&1 &
devnet_pid=$!
cleanup() {
  if kill -0 "$devnet_pid" 2>/dev/null; then
    kill -TERM "$devnet_pid" 2>/dev/null  # a background script ignores the interrupt
    wait "$devnet_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

show_logs() {
  echo "--- devnet output" >&2; cat "$scratch/devnet.out" >&2
  for f in "$scratch"/devnet/logs/*.log; do [ -f "$f" ] && { echo "--- $f (last 30 lines)" >&2; tail -n 30 "$f" >&2; }; done
}

start=$SECONDS
while ((SECONDS - start < 90)); do
  grep -q "is running" "$scratch/devnet.out" 2>/dev/null && break
  kill -0 "$devnet_pid" 2>/dev/null || break
  sleep 0.2
done
if ! grep -q "is running" "$scratch/devnet.out"; then
  echo "e2e: the devnet did not start" >&2
  show_logs
  exit 1
fi

chain_id="$(cat "$scratch/devnet/initialised")"
DEVNET_DIR="$scratch/devnet" DEVNET_HTTP="http://127.0.0.1:$http_port" DEVNET_WS="ws://127.0.0.1:$ws_port" \
DEVNET_CHAIN_ID="$chain_id" timeout 600 node --test --test-concurrency=1 test/
status=$?
((status == 0)) || show_logs
exit "$status"
