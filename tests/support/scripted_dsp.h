// The scripted sound device: the tests' own implementation of the dsp_ seam
// (sound/dsp.h), linked into every test program in place of the system calls.  It
// records every call and answers with the read-backs and results a test chooses.
// Its state is process-wide and guarded by a mutex: the output thread may write
// blocks while the test thread reads the record.
//
// Typical use:
//   scripted_dsp_reset();                                   // a device that accepts everything
//   scripted_dsp_answer(0xC0045005ul, 8);                   // SETFMT reads back 8
//   EXPECT_EQ(sound_open(44100), 0);
//   EXPECT_EQ(scripted_dsp_count(SCRIPTED_CLOSE), 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ScriptedCallKind { SCRIPTED_OPEN, SCRIPTED_IOCTL, SCRIPTED_WRITE, SCRIPTED_CLOSE };

// One recorded call; only the fields of its kind are meaningful, the others are 0.
struct ScriptedCall {
  ScriptedCallKind kind;
  std::string path;       // open: the path asked for
  int flags;              // open: the open flags
  int fd;                 // ioctl, write, close: the descriptor given
  unsigned long request;  // ioctl: the request number
  int32_t argument;       // ioctl: the argument as sent, before the device rewrites it
  size_t bytes;           // write: the byte count asked for
};

constexpr int scripted_dsp_fd = 7;  // the descriptor a successful open returns
// Written bytes kept for scripted_dsp_written (512 blocks of 8192 bytes); later writes
// are still counted and recorded as calls, their bytes dropped.
constexpr size_t scripted_dsp_keep_bytes = size_t{4} << 20;

// Forgets every call, written byte and answer: opens return scripted_dsp_fd, every
// request leaves its argument as sent and returns 0, writes take every byte, close
// returns 0.  Call it at the start of each test.
void scripted_dsp_reset();

// Opens from now on fail, returning -1.
void scripted_dsp_fail_open();

// From now on `request` rewrites its argument to `read_back` and returns `result`.
void scripted_dsp_answer(unsigned long request, int32_t read_back, int result = 0);

// From now on `request` leaves its argument as sent and returns `result` (-1: a call
// that fails without touching the argument).
void scripted_dsp_answer_unchanged(unsigned long request, int result);

// Writes from now on fail, returning -1 (nothing is kept).
void scripted_dsp_fail_writes();

// Every call since the last reset, in order.
std::vector<ScriptedCall> scripted_dsp_calls();

// The number of calls of one kind since the last reset.
size_t scripted_dsp_count(ScriptedCallKind kind);

// The bytes of the accepted writes since the last reset, concatenated (at most
// scripted_dsp_keep_bytes of them).
std::vector<uint8_t> scripted_dsp_written();

// Waits until at least `writes` write calls have been made, or `timeout_ms` passed;
// true when they were made.  For tests that run the output thread.
bool scripted_dsp_wait_writes(size_t writes, int timeout_ms);
