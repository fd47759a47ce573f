#!/usr/bin/env bash
# Opens the cache test window against the stand-in cache server on the window's default REST
# root (http://localhost:8080/infinispan-server-rest/rest/). Installs what is missing, builds,
# starts the stand-in in the background and stops it when the window closes.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default --target cachebench cachebench-standin

port=8080
build/default/tools/standin/cachebench-standin --port "$port" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT

# The window's first request must find the server listening.
for _ in $(seq 100); do
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "the stand-in server could not start on port $port (is another server using it?)" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done

build/default/cachetest/gui/cachebench "$@"
