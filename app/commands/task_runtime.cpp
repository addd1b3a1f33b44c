/*
 * Keeps the runtime's bookkeeping: a pending count under one mutex, raised before a job is queued
 * and lowered after its captures are destroyed. The destructor waits for that count to reach zero.
 * Also builds the texts for a task that threw or was dropped.
 */
#include "app/commands/task_runtime.hpp"

#include <exception>

#include "app/commands/text_format.hpp"

namespace vyre {

std::string describe_task_panic(std::uint64_t task_id, std::exception_ptr failure) {
  std::string text = "task " + std::to_string(task_id) + " panicked";
  try {
    // A null failure skips the rethrow and gives just "task 7 panicked"; a non-std exception is
    // caught and gives the same text.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text += " with message " + debug_quote(e.what());
  } catch (...) {
  }
  return text;
}

std::string describe_task_cancelled(std::uint64_t task_id) {
  return "task " + std::to_string(task_id) + " was cancelled";
}

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options)
    : network_(options.max_network_threads), blocking_(options.max_blocking_threads), workers_(options.workers) {}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void TaskRuntime::spawn(std::move_only_function<void()> task) {
  begin_job();
  workers_.submit([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      // A task answers its own request; its responder answers for it if it was dropped.
    }
    // Destroying the task before end_job means its captures are gone before the destructor can see
    // zero pending.
    task = nullptr;
    end_job();
  });
}

std::uint64_t TaskRuntime::next_task_id() {
  std::lock_guard lock(mutex_);
  return ++last_task_id_;
}

void TaskRuntime::begin_job() {
  std::lock_guard lock(mutex_);
  ++pending_;
}

void TaskRuntime::end_job() {
  std::lock_guard lock(mutex_);
  if (--pending_ == 0) idle_.notify_all();
}

}  // namespace vyre
