// The two lock-free hand-overs between sonovar-play's threads: a ring of records from one
// producing thread to one consuming thread (the keys' commands to the sound thread, the
// sound thread's report lines to the screen), and the latest value of a record from one
// writer to one reader (the sound thread's picture of what plays, for the screen).  Each
// object is shared by exactly two threads, the roles named at each function; nothing here
// allocates, locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A ring of up to Capacity - 1 records.  The producer alone writes `tail` and the slot it
// names; the consumer alone writes `head`.  Release on the index a side moves, acquire on
// the other side's: a record is whole before the consumer can see it.
template <typename T, size_t Capacity>
struct PlayRing {
  static_assert((Capacity & (Capacity - 1)) == 0, "the ring wraps by a mask");
  static_assert(std::is_trivially_copyable_v<T>, "records are copied as they are");
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "the indices never lock");
  T slots[Capacity];
  std::atomic<uint32_t> head{0};  // next slot to read; the consumer's
  std::atomic<uint32_t> tail{0};  // next slot to write; the producer's
};

// Producer: appends `record`; false (and nothing written) when the ring is full.
template <typename T, size_t Capacity>
bool ring_push(PlayRing<T, Capacity>* ring, const T& record) {
  const uint32_t tail = ring->tail.load(std::memory_order_relaxed);
  const uint32_t next = (tail + 1) & (Capacity - 1);
  if (next == ring->head.load(std::memory_order_acquire)) return false;
  ring->slots[tail] = record;
  ring->tail.store(next, std::memory_order_release);
  return true;
}

// Consumer: takes the oldest record into *record; false when the ring is empty.
template <typename T, size_t Capacity>
bool ring_pop(PlayRing<T, Capacity>* ring, T* record) {
  const uint32_t head = ring->head.load(std::memory_order_relaxed);
  if (head == ring->tail.load(std::memory_order_acquire)) return false;
  *record = ring->slots[head];
  ring->head.store((head + 1) & (Capacity - 1), std::memory_order_release);
  return true;
}

// The latest value, in three slots: the writer fills its own, then swaps it with the
// middle one and marks it fresh; the reader swaps the middle one with its own when it is
// fresh.  Neither ever waits for the other, and the reader never sees a half-written value.
template <typename T>
struct PlayLatest {
  static_assert(std::is_trivially_copyable_v<T>, "values are copied as they are");
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "the middle index never locks");
  static constexpr uint32_t fresh_bit = 4;  // beside the slot index 0..2
  T slots[3]{};
  uint32_t writing = 0;             // the writer's slot
  uint32_t reading = 1;             // the reader's slot
  std::atomic<uint32_t> middle{2};  // the slot between them, | fresh_bit when new
};

// Writer: the slot to fill, then latest_publish.
template <typename T>
T* latest_slot(PlayLatest<T>* latest) {
  return &latest->slots[latest->writing];
}

template <typename T>
void latest_publish(PlayLatest<T>* latest) {
  const uint32_t previous = latest->middle.exchange(latest->writing | PlayLatest<T>::fresh_bit,
                                                    std::memory_order_acq_rel);
  latest->writing = previous & ~PlayLatest<T>::fresh_bit;
}

// Reader: the newest value published (the one read before when nothing new came); true
// when it is new since the last call.
template <typename T>
bool latest_read(PlayLatest<T>* latest, const T** value) {
  bool fresh = (latest->middle.load(std::memory_order_relaxed) & PlayLatest<T>::fresh_bit) != 0;
  if (fresh) {
    const uint32_t previous = latest->middle.exchange(latest->reading, std::memory_order_acq_rel);
    latest->reading = previous & ~PlayLatest<T>::fresh_bit;
  }
  *value = &latest->slots[latest->reading];
  return fresh;
}
