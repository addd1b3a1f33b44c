// ThreadPool: a queue of jobs served by threads that are started on demand, up to a maximum,
// and kept until the pool is destroyed. The command runtime uses one as its async workers and
// one as its blocking pool.
// Thread-safety: submit may be called from any thread, also from a job. The destructor runs
// every job already queued, then joins all threads; it must not be called from a job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vyre {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. A job that throws is ended there; the pool keeps running.
  void submit(std::move_only_function<void()> job);

 private:
  void serve();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vyre
