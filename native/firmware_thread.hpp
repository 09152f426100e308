// The native firmware's own thread, and the baton it shares with the bench.
//
// The firmware runs on a thread of its own and the bench on the caller's
// thread; exactly one of them runs at a time (a baton handed over under a
// mutex). The bench hands the baton over to run the firmware and waits until
// it comes back; the firmware hands it back wherever a run must end, even in
// the middle of a handler deep in its stack, and goes on from there at the
// next run. That is how a run ends at any register access without the
// firmware's code having a place to stop.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace g0lab::native {

class FirmwareThread {
 public:
  FirmwareThread() = default;
  FirmwareThread(const FirmwareThread&) = delete;
  FirmwareThread& operator=(const FirmwareThread&) = delete;
  ~FirmwareThread() { end(); }

  // Starts the thread; `body` runs from the first run() on. Once it returns
  // (the firmware halted), the thread hands the baton back at every run.
  void start(std::function<void()> body);
  // Ends the thread at the point where it last handed the baton back (its
  // stack unwinds), and waits for it. Nothing runs on it afterwards.
  void end();

  // Bench side: lets the firmware run until it hands the baton back.
  void run();
  // Firmware side: hands the baton back and waits for the next run. Does not
  // return when the thread is ended meanwhile.
  void pause();

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable baton_;
  bool firmware_turn_ = false;
  bool ending_ = false;
};

}  // namespace g0lab::native
