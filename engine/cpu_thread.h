// A CPU's thread of control, handed back and forth with the engine that owns
// it: exactly one of the two runs at any moment, so the board needs no locks
// and every run is deterministic. The CPU side parks (for instance inside a
// bus access, at a frame boundary or when virtual time reached its limit)
// and the engine resumes it.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace ufo::engine {

class CpuThread {
 public:
  // body runs on the CPU thread, starting at the first resume().
  explicit CpuThread(std::function<void()> body);
  // Abandons a body that has not finished: its pending park() returns false,
  // and the body is expected to unwind and return promptly. Then joins.
  ~CpuThread();
  CpuThread(const CpuThread&) = delete;
  CpuThread& operator=(const CpuThread&) = delete;

  // Engine side: lets the CPU run until it parks or its body returns.
  // Returns true once the body has finished. An exception that escaped the
  // body is rethrown here.
  bool resume();

  // CPU side: hands control back to the engine and waits to be resumed.
  // Returns false when the owner is abandoning the CPU: unwind and return.
  bool park();

  bool finished() const;

 private:
  enum class Turn { kEngine, kCpu };
  void run_body();

  std::function<void()> body_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Turn turn_ = Turn::kEngine;
  bool started_ = false;
  bool finished_ = false;
  bool abandoning_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace ufo::engine
