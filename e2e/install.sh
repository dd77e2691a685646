#!/usr/bin/env bash
# Installs the pinned JavaScript clients (package-lock.json) into e2e/node_modules when they are
# missing or older than the lock file.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "e2e: npm ci" >&2
  npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >&2
fi
