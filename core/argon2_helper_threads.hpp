// Threads lent to an Argon2id derivation on Windows: each slice's lane segments run on them.
// Starting a thread is costly for a Windows program (a few milliseconds each under Wine), and
// the reference implementation's own threading starts one per lane for every slice; so one set
// lasts for the life of the process, lent to one derivation at a time, and the thread that
// derives works as one of them.
// Thread-safety: an Argon2HelperLease is made, used and ended by one thread; the jobs run on the
// helpers and on that thread while it waits for them. Leases on several threads at once each
// get a set of their own.
#pragma once
#ifdef _WIN32

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vyre {

class Argon2HelperThreads {
 public:
  using JobFunction = void (*)(void*);

  // `workers` threads in all, the calling one included. A helper that cannot be started leaves
  // its share to the others.
  explicit Argon2HelperThreads(std::uint32_t workers);
  ~Argon2HelperThreads();
  Argon2HelperThreads(const Argon2HelperThreads&) = delete;
  Argon2HelperThreads& operator=(const Argon2HelperThreads&) = delete;

  std::size_t workers() const { return helpers_.size() + 1; }

  // Queues a job; false (nothing queued) when memory runs out.
  bool run(JobFunction function, void* data) noexcept;
  // Runs queued jobs on the calling thread as well, until every job has ended.
  void wait_all() noexcept;

 private:
  struct Job {
    JobFunction function;
    void* data;
  };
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

// The helpers of one derivation: the lasting set when it is at least the size asked for and no
// other derivation holds it, otherwise a set started for this derivation alone. The lasting set
// has a thread a core (up to 8), so its lanes may be filled by more threads than asked, never
// more than the cores; it is started by the first lease and never ended (its idle threads end
// with the process).
class Argon2HelperLease {
 public:
  explicit Argon2HelperLease(std::uint32_t workers);
  Argon2HelperLease(const Argon2HelperLease&) = delete;
  Argon2HelperLease& operator=(const Argon2HelperLease&) = delete;

  Argon2HelperThreads& threads() { return *threads_; }

 private:
  std::unique_lock<std::mutex> lasting_hold_;
  std::optional<Argon2HelperThreads> own_;
  Argon2HelperThreads* threads_ = nullptr;
};

}  // namespace vyre

#endif
