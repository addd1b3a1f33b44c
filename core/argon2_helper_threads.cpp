/*
 * Keeps helper threads that run queued job functions and lends them out through a lease. A lease
 * takes the process-wide set, which is made once and never freed, only when that set is big enough
 * and its mutex is free at that moment; otherwise it starts a private set that lives inside the
 * lease. Callers queue jobs with run and then call wait_all, which also runs queued jobs on the
 * calling thread until the pending count reaches zero. Helpers sleep on one condition variable and
 * signal another when the last pending job ends.
 */
#ifdef _WIN32

#include "core/argon2_helper_threads.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace vyre {
namespace {

struct LastingHelperSet {
  std::mutex lease;
  Argon2HelperThreads threads;
  explicit LastingHelperSet(std::uint32_t workers) : threads(workers) {}
};

// As many threads as the cores, up to 8, and never fewer than two.
std::uint32_t lasting_workers() {
  // hardware_concurrency may return 0; the clamp turns that into 2.
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

// Made on first use and never destroyed: ending it at exit would join threads that the end of
// the process may already have stopped.
LastingHelperSet* lasting_helper_set() noexcept {
  // On bad_alloc the result is null, and every lease falls back to its own set.
  static LastingHelperSet* const set = []() noexcept -> LastingHelperSet* {
    try {
      return new LastingHelperSet(lasting_workers());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return set;
}

}  // namespace

Argon2HelperLease::Argon2HelperLease(std::uint32_t workers) {
  LastingHelperSet* lasting = lasting_helper_set();
  if (lasting != nullptr && lasting->threads.workers() >= workers) {
    // try_to_lock never waits on another derivation; the held lock stays in lasting_hold_ until
    // the lease ends.
    std::unique_lock hold(lasting->lease, std::try_to_lock);
    if (hold.owns_lock()) {
      lasting_hold_ = std::move(hold);
      threads_ = &lasting->threads;
    }
  }
  // threads_ then points into the lease itself, so the lease must stay in place.
  if (threads_ == nullptr) threads_ = &own_.emplace(workers);
}

Argon2HelperThreads::Argon2HelperThreads(std::uint32_t workers) {
  // The caller counts as one worker; a workers value of 0 or 1 starts no helpers, and wait_all
  // then runs everything on the caller.
  const std::uint32_t helpers = workers > 1 ? workers - 1 : 0;
  try {
    helpers_.reserve(helpers);
    // On failure the threads already started are kept, and workers() reports the real count.
    for (std::uint32_t k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

Argon2HelperThreads::~Argon2HelperThreads() {
  {
    std::lock_guard hold(mutex_);
    // Set under the mutex so that a helper between its check and its wait cannot miss the notify.
    closing_ = true;
  }
  work_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

bool Argon2HelperThreads::run(JobFunction function, void* data) noexcept {
  bool wake = false;
  {
    std::lock_guard hold(mutex_);
    try {
      queue_.push_back({function, data});
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++pending_;
    // Notifies only when some helper sleeps; a busy helper picks up the job on its next loop.
    wake = sleeping_ > 0;
  }
  if (wake) work_.notify_one();
  return true;
}

void Argon2HelperThreads::wait_all() noexcept {
  std::unique_lock hold(mutex_);
  while (!queue_.empty()) {
    const Job job = queue_.front();
    queue_.pop_front();
    hold.unlock();
    // Runs unlocked so helpers can take other jobs meanwhile.
    job.function(job.data);
    hold.lock();
    --pending_;
  }
  // Once the queue is empty, waits for jobs still running on helpers, since pending_ counts both
  // queued and running jobs.
  done_.wait(hold, [this] { return pending_ == 0; });
}

void Argon2HelperThreads::help() {
  std::unique_lock hold(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) return;
      ++sleeping_;
      // sleeping_ is raised before the wait so that run knows to notify.
      work_.wait(hold, [this] { return closing_ || !queue_.empty(); });
      --sleeping_;
      continue;
    }
    const Job job = queue_.front();
    queue_.pop_front();
    hold.unlock();
    job.function(job.data);
    hold.lock();
    // The last job to end wakes wait_all.
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace vyre

#endif
