// Threads lent to libgcrypt for one Argon2id derivation on Windows: its lane jobs run on them,
// and while they exist the allocation handler faults the derivation's memory in on them too.
// Starting a thread is costly for a Windows program (a few milliseconds each under Wine), so
// one set serves both, and the thread that derives works as one of them.
// Thread-safety: made, used and ended by one thread; the jobs run on the helpers and on that
// thread while it waits for them.
#pragma once
#ifdef _WIN32

#include <gcrypt.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vyre {

class GcryptHelperThreads {
 public:
  using JobFunction = void (*)(void*);

  // `workers` threads in all, the calling one included. A helper that cannot be started leaves
  // its share to the others.
  explicit GcryptHelperThreads(std::uint32_t workers);
  ~GcryptHelperThreads();
  GcryptHelperThreads(const GcryptHelperThreads&) = delete;
  GcryptHelperThreads& operator=(const GcryptHelperThreads&) = delete;

  // The set made by this thread and not yet ended, if any.
  static GcryptHelperThreads* of_this_thread();

  std::size_t workers() const { return helpers_.size() + 1; }
  // The lane jobs of a derivation, for gcry_kdf_compute.
  gcry_kdf_thread_ops_t kdf_ops() { return {this, &dispatch_job, &wait_all_jobs}; }

  // Queues a job; false (nothing queued) when memory runs out.
  bool run(JobFunction function, void* data) noexcept;
  // Runs queued jobs on the calling thread as well, until every job has ended.
  void wait_all() noexcept;

 private:
  struct Job {
    JobFunction function;
    void* data;
  };
  static int dispatch_job(void* self, gcry_kdf_job_fn_t function, void* data);
  static int wait_all_jobs(void* self);
  void help();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::size_t pending_ = 0;  // queued or running
  std::size_t sleeping_ = 0;
  bool closing_ = false;
  GcryptHelperThreads* outer_;  // the set this thread had before this one
  std::vector<std::thread> helpers_;
};

}  // namespace vyre

#endif
