// A queue of numbered items between an interrupt, which takes them, and
// loop(), which sends them.  The queue only hands out slots; the items
// themselves live in the caller's memory.  When it is full the interrupt's
// items are dropped, and the numbers skip them: the first item kept after a
// drop marks a gap, which loop() crosses by taking that item's number.  Only
// one gap is held at a time, so the queue keeps dropping until loop() has
// crossed the one it holds.
#pragma once

#include <stdint.h>
#include <util/atomic.h>

const uint16_t QUEUE_NO_SLOT = 0xFFFF;

struct queue {
  uint16_t capacity;
  volatile uint16_t head;   // the next slot to fill
  volatile uint16_t count;  // slots filled, from tail on
  uint16_t tail;            // loop()'s: the oldest filled slot
  uint32_t tail_number;     // loop()'s: that item's number
  volatile bool dropping;
  volatile bool gap;
  volatile uint16_t gap_slot;
  volatile uint32_t gap_number;
  volatile uint32_t dropped;
};

inline void queue_reset(queue &q, uint16_t capacity)
{
  q.capacity = capacity;
  q.head = 0;
  q.count = 0;
  q.tail = 0;
  q.tail_number = 0;
  q.dropping = false;
  q.gap = false;
  q.dropped = 0;
}

// From an interrupt: the slot for item `number`, or QUEUE_NO_SLOT.
// Inlined: a call from an interrupt makes it save every register a call may
// change, on every conversion.
__attribute__((always_inline)) inline uint16_t queue_claim(queue &q, uint32_t number)
{
  if (q.count == q.capacity || (q.dropping && q.gap)) {
    q.dropping = true;
    ++q.dropped;
    return QUEUE_NO_SLOT;
  }
  uint16_t slot = q.head;
  if (q.dropping) {
    q.dropping = false;
    q.gap = true;
    q.gap_slot = slot;
    q.gap_number = number;
  }
  q.head = slot + 1 == q.capacity ? 0 : slot + 1;
  ++q.count;
  return slot;
}

// From loop(): how many items from the tail on have consecutive numbers
// (at most `most`), crossing a gap that lies at the tail.
inline uint16_t queue_ready(queue &q, uint16_t most)
{
  uint16_t count;
  uint16_t before_gap = 0xFFFF;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    if (q.gap && q.gap_slot == q.tail) {
      q.gap = false;
      q.tail_number = q.gap_number;
    }
    count = q.count;
    if (q.gap)
      before_gap = q.gap_slot >= q.tail ? q.gap_slot - q.tail : q.gap_slot + q.capacity - q.tail;
  }
  if (count > before_gap)
    count = before_gap;
  return count < most ? count : most;
}

// From loop(): the slot of the item `offset` after the tail.
inline uint16_t queue_slot(const queue &q, uint16_t offset)
{
  uint16_t slot = q.tail + offset;
  return slot >= q.capacity ? slot - q.capacity : slot;
}

// From loop(): the `count` items from the tail on have been sent.
inline void queue_release(queue &q, uint16_t count)
{
  q.tail = queue_slot(q, count);
  q.tail_number += count;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    q.count -= count;
  }
}
