/*
 * Passes a mutex-guarded turn flag between two threads: resume() and park() each give it away,
 * notify, then sleep until it returns.
 */
#include "engine/cpu_thread.h"

namespace ufo::engine {

CpuThread::CpuThread(std::function<void()> body) : body_(std::move(body)) {}

CpuThread::~CpuThread() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    abandoning_ = true;
    if (!finished_) {
      // A parked body must get the turn to see abandoning_, or join() would never return.
      turn_ = Turn::kCpu;
      cv_.notify_all();
      cv_.wait(lock, [this] { return finished_; });
    }
  }
  thread_.join();
}

void CpuThread::run_body() {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return turn_ == Turn::kCpu; });
  }
  if (!abandoning_) {
    try {
      body_();
    } catch (...) {
      // Escaping a std::thread would call std::terminate, so resume() rethrows it on the engine's
      // side.
      error_ = std::current_exception();
    }
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  turn_ = Turn::kEngine;
  cv_.notify_all();
}

bool CpuThread::resume() {
  std::unique_lock lock(mutex_);
  if (finished_) return true;
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { run_body(); });
  }
  turn_ = Turn::kCpu;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::kEngine; });
  if (error_) {
    // Cleared first, so the error surfaces once; a later resume() just returns true.
    auto e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
  return finished_;
}

bool CpuThread::park() {
  std::unique_lock lock(mutex_);
  // A body that parks again while unwinding must not wait for another turn.
  if (abandoning_) return false;
  turn_ = Turn::kEngine;
  cv_.notify_all();
  cv_.wait(lock, [this] { return turn_ == Turn::kCpu; });
  // The engine's thread may have set it while this one waited.
  // cppcheck-suppress knownConditionTrueFalse
  return !abandoning_;
}

bool CpuThread::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace ufo::engine
