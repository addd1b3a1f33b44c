// SilentServer: a loopback server that takes connections and never answers, counting them; the
// test host's update checks against it hold their server threads until their deadline.
// Thread-safety: wait_for() from any thread; it accepts on a thread of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_acceptor.hpp"

namespace vyre::e2e {

class SilentServer {
 public:
  SilentServer()
      : acceptor_(256, [this](int taken) {
          std::lock_guard lock(mutex_);
          held_.push_back(taken);
          taken_.notify_all();
        }) {}
  ~SilentServer() {
    acceptor_.stop();
    for (const int taken : held_) ::close(taken);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return acceptor_.port(); }
  // Whether `count` connections have come, waited for with a generous bound.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return taken_.wait_for(lock, std::chrono::seconds(300), [&] { return held_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable taken_;
  std::vector<int> held_;
  LoopbackAcceptor acceptor_;  // last: it calls into the members above until stopped
};

}  // namespace vyre::e2e
