# WebAssembly through Debian's emscripten (3.1.6): its own platform file, with the node
# runner it needs.  Programs run under node, with the host's files visible as they are
# (-sNODERAWFS=1, set in CMakeLists.txt).
# node's experimental fetch makes emscripten's loader take the browser path for the
# .wasm file; without it, the file is read from disk as a program's should be.  Set before
# the platform file, which otherwise picks plain node.
set(CMAKE_CROSSCOMPILING_EMULATOR node --no-experimental-fetch)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
