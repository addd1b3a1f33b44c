#ifdef _WIN32

#include "core/gcrypt_helper_threads.hpp"

#include <new>
#include <system_error>

namespace vyre {
namespace {

thread_local GcryptHelperThreads* current_set = nullptr;

}  // namespace

GcryptHelperThreads::GcryptHelperThreads(std::uint32_t workers) : outer_(current_set) {
  const std::uint32_t helpers = workers > 1 ? workers - 1 : 0;
  try {
    helpers_.reserve(helpers);
    for (std::uint32_t k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  current_set = this;
}

GcryptHelperThreads::~GcryptHelperThreads() {
  current_set = outer_;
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
