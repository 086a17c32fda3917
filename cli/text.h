// Names for one-line messages: a file name (or a module's own name) shown so that it can
// neither break the line nor drive the terminal.  No process-wide state; any thread.
#pragma once

#include <cstddef>
#include <string>

// `text` with every byte that is not printable shown as an escape: "\n", "\t", "\r" for
// those three, "\xHH" for the other control characters, DEL, the C1 controls as UTF-8
// writes them and bytes that are no part of valid UTF-8; a backslash is doubled so that
// the escapes stay unambiguous.  Valid UTF-8 text (accented names among it) is unchanged.
std::string cli_escape(const char* text);
std::string cli_escape_bytes(const char* bytes, size_t count);

// A file operand for a message: "standard input" (or, for an output, "standard output")
// for "-", else the escaped name.
std::string cli_shown_input(const char* path);
std::string cli_shown_output(const char* path);
