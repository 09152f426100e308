// Interrupt handlers change shared globals behind the back of the code they
// preempt, and the compiler cannot see it: register reads are volatile, the
// globals are not, so without a barrier it may keep a global in a CPU register
// across a wait on hardware and never see the change (the capture handler
// would miss a voltmeter started while it sends a frame; the main loop would
// never see the voltmeter at all). Every wait loop and every main-loop pass
// goes through this point, where memory is read afresh.
#pragma once

#include <atomic>

inline void ReloadSharedState() { std::atomic_signal_fence(std::memory_order_seq_cst); }
