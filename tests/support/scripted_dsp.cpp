// The scripted sound device behind the dsp_ seam for tests.  Owns the record of calls
// and the chosen answers; any thread may call it (a mutex guards the state).
#include "support/scripted_dsp.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "sound/dsp.h"

namespace {

// Plays the part of the sound device: the dsp_ functions log what they are asked and reply from
// settings that the scripted_dsp_ functions make. Both sides share one device object under its
// mutex, and the log and written bytes are handed out as copies, so a test can inspect them while
// another thread keeps writing. Replies to requests are looked up by request number, and a request
// with no entry succeeds unchanged. Each write also wakes threads waiting for a write count.
// Settings last until the next reset.
struct ScriptedAnswer {
  bool rewrite;       // true: the argument becomes read_back
  int32_t read_back;  // the argument the device writes back
  int result;         // what the call returns
};

// Calls recorded at most; a thread writing for a long test cannot exhaust memory.
constexpr size_t scripted_keep_calls = 1u << 16;

struct ScriptedDevice {
  std::mutex lock;
  std::condition_variable wrote;
  bool open_fails = false;
  bool writes_fail = false;
  std::map<unsigned long, ScriptedAnswer> answers;
  std::vector<ScriptedCall> calls;
  // Indexed by ScriptedCallKind, so its size must match the number of values in that enum.
  size_t counts[4] = {0, 0, 0, 0};
  std::vector<uint8_t> written;
};

ScriptedDevice& scripted_device() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static ScriptedDevice device;
  return device;
}

// The caller must already hold the device lock. The count rises even when the list is full, so
// after 65536 calls the counts can exceed the recorded entries.
void scripted_record(ScriptedDevice& device, const ScriptedCall& call) {
  ++device.counts[call.kind];
  if (device.calls.size() < scripted_keep_calls) device.calls.push_back(call);
}

}  // namespace

void scripted_dsp_reset() {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  device.open_fails = false;
  device.writes_fail = false;
  device.answers.clear();
  device.calls.clear();
  for (size_t& count : device.counts) count = 0;
  device.written.clear();
}

void scripted_dsp_fail_open() {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  device.open_fails = true;
}

void scripted_dsp_answer(unsigned long request, int32_t read_back, int result) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  // Replaces an earlier answer for the same request, including one set through
  // scripted_dsp_answer_unchanged.
  device.answers[request] = ScriptedAnswer{true, read_back, result};
}

void scripted_dsp_answer_unchanged(unsigned long request, int result) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  device.answers[request] = ScriptedAnswer{false, 0, result};
}

void scripted_dsp_fail_writes() {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  device.writes_fail = true;
}

std::vector<ScriptedCall> scripted_dsp_calls() {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  return device.calls;
}

size_t scripted_dsp_count(ScriptedCallKind kind) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  return device.counts[kind];
}

std::vector<uint8_t> scripted_dsp_written() {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  return device.written;
}

bool scripted_dsp_wait_writes(size_t writes, int timeout_ms) {
  ScriptedDevice& device = scripted_device();
  // A unique_lock is needed because wait_for releases the mutex while it sleeps; otherwise
  // dsp_write could never get in to raise the count.
  std::unique_lock<std::mutex> guard(device.lock);
  // The condition is tested before sleeping, so writes made earlier since the reset count too, as
  // do failed ones. On timeout the result is the condition's final value.
  return device.wrote.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                               [&] { return device.counts[SCRIPTED_WRITE] >= writes; });
}

// ---- The seam ----

int dsp_open(const char* path, int flags) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  ScriptedCall call{};
  call.kind = SCRIPTED_OPEN;
  call.path = path;
  call.flags = flags;
  scripted_record(device, call);
  return device.open_fails ? -1 : scripted_dsp_fd;
}

int dsp_ioctl(int fd, unsigned long request, int32_t* argument) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  ScriptedCall call{};
  call.kind = SCRIPTED_IOCTL;
  call.fd = fd;
  call.request = request;
  // Read for every request, so the pointer must not be null. It is saved before the rewrite below
  // can replace the value.
  call.argument = *argument;
  scripted_record(device, call);
  const auto found = device.answers.find(request);
  if (found == device.answers.end()) return 0;
  // The rewrite does not depend on the result: an answer with result -1 can still change the
  // argument.
  if (found->second.rewrite) *argument = found->second.read_back;
  return found->second.result;
}

long dsp_write(int fd, const void* data, size_t bytes) {
  ScriptedDevice& device = scripted_device();
  long result = -1;
  {
    std::lock_guard<std::mutex> guard(device.lock);
    ScriptedCall call{};
    call.kind = SCRIPTED_WRITE;
    call.fd = fd;
    call.bytes = bytes;
    scripted_record(device, call);
    if (!device.writes_fail) {
      const auto* first = static_cast<const uint8_t*>(data);
      // The stored size never passes the limit, so this cannot wrap below zero. With 100 bytes of
      // room, a write of 8192 stores 100 and still reports 8192.
      const size_t room = scripted_dsp_keep_bytes - device.written.size();
      device.written.insert(device.written.end(), first, first + (bytes < room ? bytes : room));
      result = static_cast<long>(bytes);
    }
  }
  // Done after the lock is released, so a woken thread need not block on it at once. Failed writes
  // notify as well, because they were counted.
  device.wrote.notify_all();
  return result;
}

int dsp_close(int fd) {
  ScriptedDevice& device = scripted_device();
  std::lock_guard<std::mutex> guard(device.lock);
  ScriptedCall call{};
  call.kind = SCRIPTED_CLOSE;
  call.fd = fd;
  scripted_record(device, call);
  return 0;
}
