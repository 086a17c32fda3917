// Writing the file a user names without losing one: an output that is one of the inputs is
// refused before anything is opened for writing; a regular file is written to a temporary
// file in its own folder and renamed over it only when complete, so that an interrupted or
// failed write leaves the old file as it was; "-" is standard output; anything else that is
// not a regular file (a FIFO, a device, a folder) is refused.  Owns the name of the one
// temporary file open at a time, which the signal handler (output_catch_signals) removes;
// everything else belongs to the calling thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "cli/input.h"

struct OutputFile {
  FILE* stream = nullptr;  // where the bytes go: the temporary file, or standard output
  bool to_stdout = false;  // "-": nothing to rename, and the stream cannot be rewound
  std::string target;      // the file it becomes (a symbolic link's target, resolved)
  std::string temporary;   // the temporary file beside it, while open
  bool keep_mode = false;  // the target exists: its permissions pass to the new file
  mode_t mode = 0;         // those permissions
};

// Whether `path` may be written as an output beside the inputs named (their identities):
// true, or false with the reason in one line.  Opens nothing.
[[nodiscard]] bool output_check(const char* path, const InputIdentity* inputs, size_t input_count,
                                char* reason, size_t reason_bytes);

// output_check, then the temporary file (or standard output, which must not be a
// terminal).  True with the output open, or false with the reason.
[[nodiscard]] bool output_open(OutputFile* output, const char* path, const InputIdentity* inputs,
                               size_t input_count, char* reason, size_t reason_bytes);

// Whether the stream may be rewound to complete a header written before the length was known.
bool output_seekable(const OutputFile* output);

// Completes the output: everything flushed to the disk, then the temporary file renamed
// over the target.  True, or false with the reason (the old file is then left as it was).
[[nodiscard]] bool output_commit(OutputFile* output, char* reason, size_t reason_bytes);

// Gives the output up: the temporary file removed, the old file left as it was.
void output_discard(OutputFile* output);

// For programs without signal handlers of their own: SIGINT, SIGTERM and SIGHUP remove the
// temporary file of the output being written, then end the program as the signal would.
void output_catch_signals();

// Removes the temporary file of the output being written, if any; async-signal-safe, for
// a program's own signal handler.
void output_remove_pending();
