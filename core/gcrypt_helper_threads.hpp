// Threads lent to libgcrypt for an Argon2id derivation on Windows: its lane jobs run on them,
// and while a derivation holds them the allocation handler faults its memory in on them too.
// Starting a thread is costly for a Windows program (a few milliseconds each under Wine), so
// one set serves both, the thread that derives works as one of them, and one set lasts for the
// life of the process, lent to one derivation at a time.
// Thread-safety: a GcryptHelperLease is made, used and ended by one thread; the jobs run on the
// helpers and on that thread while it waits for them. Leases on several threads at once each
// get a set of their own.
#pragma once
#ifdef _WIN32

#include <gcrypt.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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

  // The set leased by this thread and not yet given back, if any.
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
  std::vector<std::thread> helpers_;
};

// The helpers of one derivation, current on the calling thread while the lease lives: the
// lasting set when it is at least the size asked for and no other derivation holds it,
// otherwise a set started for this derivation alone. The lasting set has a thread a core (up to
// 8), so its lanes may be filled by more threads than asked, never more than the cores; it is
// started by the first lease and never ended (its idle threads end with the process).
class GcryptHelperLease {
 public:
  explicit GcryptHelperLease(std::uint32_t workers);
  ~GcryptHelperLease();
  GcryptHelperLease(const GcryptHelperLease&) = delete;
  GcryptHelperLease& operator=(const GcryptHelperLease&) = delete;

  GcryptHelperThreads& threads() { return *threads_; }

 private:
  std::unique_lock<std::mutex> lasting_hold_;
  std::optional<GcryptHelperThreads> own_;
  GcryptHelperThreads* threads_ = nullptr;
  GcryptHelperThreads* outer_;  // the set this thread had before this lease
};

}  // namespace vyre

#endif
