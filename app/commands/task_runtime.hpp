// TaskRuntime: the async runtime of the long commands: a few worker threads that run command
// tasks, a blocking pool that runs their container work, and a network pool of its own for bodies
// that wait on a remote server (the update check), so however many of those wait, container work
// never waits behind them. `run_blocking` hands a body to a pool and continues the task on a
// worker when the body has ended, so no worker waits.
// Thread-safety: every member may be called from any thread. The destructor waits until every
// task and body started so far (and what they start in turn) has finished, then joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "app/commands/thread_pool.hpp"

namespace vyre {

// The text a command answers when its body did not come to a normal end.
inline constexpr std::string_view BACKGROUND_FAILURE_PREFIX = "后台任务失败：";

// The runtime's description of a body that ended by an exception: "task {id} panicked with
// message \"...\"" (std::exception) or "task {id} panicked" (anything else).
std::string describe_task_panic(std::uint64_t task_id, std::exception_ptr failure);

// The runtime's description of a task dropped before it answered: "task {id} was cancelled".
std::string describe_task_cancelled(std::uint64_t task_id);

class TaskRuntime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking_threads = 64;
    std::size_t max_network_threads = 64;
  };
  // Where a body runs.
  enum class BodyPool { Blocking, Network };
  TaskRuntime();
  explicit TaskRuntime(Options options);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs a task on a worker thread.
  void spawn(std::move_only_function<void()> task);

  // A fresh number for a task: the runtime numbers its tasks and bodies 1, 2, 3, ...; the
  // command layer also numbers a long command's task and a quick command that failed with it.
  std::uint64_t next_task_id();

  // Runs `body` on the blocking pool (or the network pool), then `then` with its result on a worker
  // thread. A body that throws gives "后台任务失败：task {id} panicked…" instead of its result.
  template <class T>
  void run_blocking(std::move_only_function<std::expected<T, std::string>()> body,
                    std::move_only_function<void(std::expected<T, std::string>)> then,
                    BodyPool pool = BodyPool::Blocking) {
    const std::uint64_t id = next_task_id();
    begin_job();
    (pool == BodyPool::Network ? network_ : blocking_).submit([this, id, body = std::move(body), then = std::move(then)]() mutable {
      std::expected<T, std::string> result = std::unexpected(std::string());
      try {
        result = body();
      } catch (...) {
        result = std::unexpected(std::string(BACKGROUND_FAILURE_PREFIX) +
                                 describe_task_panic(id, std::current_exception()));
      }
      body = nullptr;  // the body's captures (vault handles, secrets) end on its own thread
      spawn([then = std::move(then), result = std::move(result)]() mutable {
        then(std::move(result));
      });
      end_job();
    });
  }

 private:
  void begin_job();
  void end_job();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  std::uint64_t last_task_id_ = 0;
  // Declared last so they are destroyed first, once nothing is pending.
  ThreadPool network_;
  ThreadPool blocking_;
  ThreadPool workers_;
};

}  // namespace vyre
