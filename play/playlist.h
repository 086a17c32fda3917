// sonovar-play's playlist from its command line: each file as named, each folder replaced
// by the modules under it (every level down, in name order), known by their content
// (sv_probe on their first bytes), never by their names.  No process-wide state; the main
// thread, before playing.
#pragma once

#include <string>
#include <vector>

// Appends to `files` what `operand` names: "-" and a path that is no folder as they are
// (a file that cannot play is refused when its turn comes, in one line), a folder's
// modules in name order.  Hidden entries (names starting with '.') are passed over, and a
// folder reached twice (through a link) is read once.  Each folder that cannot be read, or
// holds no module, adds one line to `problems`.
void playlist_add(const char* operand, std::vector<std::string>* files,
                  std::vector<std::string>* problems);

// Whether the file's first bytes are those of a module this build plays.
bool playlist_is_module(const char* path);
