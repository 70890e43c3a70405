// avr-libc's ATOMIC_BLOCK for a host build of the firmware's plain-logic
// headers: a single thread has nothing to hold off.
#pragma once

#define ATOMIC_RESTORESTATE
#define ATOMIC_BLOCK(type) for (bool atomic_once_ = true; atomic_once_; atomic_once_ = false)
