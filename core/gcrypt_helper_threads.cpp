#ifdef _WIN32

#include "core/gcrypt_helper_threads.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace vyre {
namespace {

thread_local GcryptHelperThreads* current_set = nullptr;

struct LastingSet {
  std::mutex lease;
  GcryptHelperThreads threads;
  explicit LastingSet(std::uint32_t workers) : threads(workers) {}
};

// As many threads as the cores, up to 8: faulting a derivation's memory in gains from each
// (a page fault costs as much as hashing a block or two), however few lanes it fills at once.
std::uint32_t lasting_workers() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

// Made on first use and never destroyed: ending it at exit would join threads that the end of
// the process may already have stopped.
LastingSet* lasting_set() noexcept {
  static LastingSet* const set = []() noexcept -> LastingSet* {
    try {
      return new LastingSet(lasting_workers());
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return set;
}

}  // namespace

GcryptHelperLease::GcryptHelperLease(std::uint32_t workers) : outer_(current_set) {
  LastingSet* lasting = lasting_set();
  if (lasting != nullptr && lasting->threads.workers() >= workers) {
    std::unique_lock hold(lasting->lease, std::try_to_lock);
    if (hold.owns_lock()) {
      lasting_hold_ = std::move(hold);
      threads_ = &lasting->threads;
    }
  }
  if (threads_ == nullptr) threads_ = &own_.emplace(workers);
  current_set = threads_;
}

GcryptHelperLease::~GcryptHelperLease() { current_set = outer_; }

GcryptHelperThreads::GcryptHelperThreads(std::uint32_t workers) {
  const std::uint32_t helpers = workers > 1 ? workers - 1 : 0;
  try {
    helpers_.reserve(helpers);
    for (std::uint32_t k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

GcryptHelperThreads::~GcryptHelperThreads() {
  {
    std::lock_guard hold(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

GcryptHelperThreads* GcryptHelperThreads::of_this_thread() { return current_set; }

bool GcryptHelperThreads::run(JobFunction function, void* data) noexcept {
  bool wake = false;
  {
    std::lock_guard hold(mutex_);
    try {
      queue_.push_back({function, data});
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++pending_;
    wake = sleeping_ > 0;
  }
  if (wake) work_.notify_one();
  return true;
}

void GcryptHelperThreads::wait_all() noexcept {
  std::unique_lock hold(mutex_);
  while (!queue_.empty()) {
    const Job job = queue_.front();
    queue_.pop_front();
    hold.unlock();
    job.function(job.data);
    hold.lock();
    --pending_;
  }
  done_.wait(hold, [this] { return pending_ == 0; });
}

int GcryptHelperThreads::dispatch_job(void* self, gcry_kdf_job_fn_t function, void* data) {
  auto* set = static_cast<GcryptHelperThreads*>(self);
  if (set->run(function, data)) return 0;
  function(data);  // no room to queue it: run it here
  return 0;
}

int GcryptHelperThreads::wait_all_jobs(void* self) {
  static_cast<GcryptHelperThreads*>(self)->wait_all();
  return 0;
}

void GcryptHelperThreads::help() {
  std::unique_lock hold(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) return;
      ++sleeping_;
      work_.wait(hold, [this] { return closing_ || !queue_.empty(); });
      --sleeping_;
      continue;
    }
    const Job job = queue_.front();
    queue_.pop_front();
    hold.unlock();
    job.function(job.data);
    hold.lock();
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace vyre

#endif
