// SharedLookup: one slow look-up at a time, run on a thread of its own, its result shared by every
// caller that asks for the same key while it runs and reused for a short while after. A caller
// waits for it only until its own deadline; a look-up that outlives the deadline is abandoned, not
// waited for: it goes on to its end on its thread, and a later caller for the same key waits for
// that same run instead of starting another. A caller for another key waits, within its deadline,
// for the running look-up to end first. So however long the look-ups take, and however many
// callers ask, at most one look-up thread exists.
// Thread-safety: get() may be called from any thread at once. Destroying the object while a
// look-up runs is safe: the run keeps what it needs alive and ends on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vyre {

template <class T>
class SharedLookup {
 public:
  using Clock = std::chrono::steady_clock;

  // `reuse_for`: how long a finished look-up's result answers callers for the same key.
  explicit SharedLookup(Clock::duration reuse_for) : state_(std::make_shared<State>()) { state_->reuse_for = reuse_for; }
  SharedLookup(const SharedLookup&) = delete;
  SharedLookup& operator=(const SharedLookup&) = delete;

  // The result of `look_up` for `key`: a recent one, the running one's or a new run's. Nullopt
  // when none came by `deadline`, or the look-up ended by an exception. `look_up` runs only if
  // this call starts a new run; it must not call get() on this object.
  std::optional<T> get(const std::string& key, Clock::time_point deadline, std::move_only_function<T()> look_up) {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      State& state = *state_;
      if (!state.running) {
        if (state.last && state.last->key == key && Clock::now() < state.last->finished + state.reuse_for)
          return state.last->value;
        if (!start(std::move(look_up), key)) return std::nullopt;
      }
      const std::shared_ptr<Run> run = state.running;
      if (run->key == key) {
        if (!state.finished.wait_until(lock, deadline, [&] { return run->done; })) return std::nullopt;
        return run->value;
      }
      // Another key's run holds the one slot; this call's own starts once it ends.
      if (!state.finished.wait_until(lock, deadline, [&] { return state.running != run; })) return std::nullopt;
    }
  }

 private:
  struct Run {
    std::string key;
    bool done = false;
    std::optional<T> value;
  };
  struct Result {
    std::string key;
    T value;
    Clock::time_point finished;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    Clock::duration reuse_for{};
    std::shared_ptr<Run> running;
    std::optional<Result> last;
  };

  // Called with the state's mutex held. False when no thread could be started.
  bool start(std::move_only_function<T()> look_up, const std::string& key) {
    auto run = std::make_shared<Run>(Run{.key = key});
    std::thread thread;
    try {
      thread = std::thread([state = state_, run, look_up = std::move(look_up)]() mutable {
      std::optional<T> value;
      try {
        value.emplace(look_up());
      } catch (...) {
      }
      look_up = nullptr;
      std::lock_guard lock(state->mutex);
      run->done = true;
      run->value = value;
      if (value) state->last = Result{.key = run->key, .value = std::move(*value), .finished = Clock::now()};
      state->running.reset();
      state->finished.notify_all();
    });
    } catch (const std::system_error&) {
      return false;
    }
    state_->running = std::move(run);
    // Detached: a look-up that never ends must hold up neither its callers nor the program's exit.
    thread.detach();
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace vyre
