#include "native/firmware_thread.hpp"

namespace g0lab::native {

namespace {
// Thrown at the firmware's hand-over point when the thread ends: it unwinds
// the firmware's stack, whatever handler it was in, to the thread's end.
struct Ending {};
}  // namespace

void FirmwareThread::start(std::function<void()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    {
      std::unique_lock lock(mutex_);
      baton_.wait(lock, [this] { return firmware_turn_; });
      if (ending_) return;
    }
    try {
      body();
      // Halted: hand the baton back for good.
      for (;;) pause();
    } catch (const Ending&) {
    }
  });
}

void FirmwareThread::end() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    ending_ = true;
    firmware_turn_ = true;
  }
  baton_.notify_all();
  thread_.join();
}

void FirmwareThread::run() {
  std::unique_lock lock(mutex_);
  firmware_turn_ = true;
  baton_.notify_all();
  baton_.wait(lock, [this] { return !firmware_turn_; });
}

void FirmwareThread::pause() {
  std::unique_lock lock(mutex_);
  firmware_turn_ = false;
  baton_.notify_all();
  baton_.wait(lock, [this] { return firmware_turn_; });
  if (ending_) throw Ending{};
}

}  // namespace g0lab::native
