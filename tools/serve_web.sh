#!/usr/bin/env bash
# Serves the page that plays modules in the browser on http://127.0.0.1:PORT/ (8000 by
# default), after building what is missing: the wasm preset's engine module and the page's
# files (build/wasm/page/, which any static file server can serve as well).  Needs
# emscripten and python3 (tools/cross_setup.sh installs them).  Stop it with Ctrl-C.
#
#   tools/serve_web.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8000}
case "$port" in
  '' | *[!0-9]*) echo "usage: tools/serve_web.sh [PORT]" >&2; exit 2 ;;
esac
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
[ -f build/wasm/CMakeCache.txt ] || cmake --preset wasm >/dev/null
cmake --build --preset wasm --target sonovar-web-page
echo "serve_web: open http://127.0.0.1:$port/ in a browser (Ctrl-C stops the server)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/wasm/page
