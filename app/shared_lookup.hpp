// SharedLookup: slow look-ups run each on a thread of its own, a run's result shared by every
// caller that asks for the same key while it runs and reused for a short while after. A caller
// waits for it only until its own deadline; a run that outlives the deadline is abandoned, not
// waited for: it goes on to its end on its thread, and a later caller for the same key waits for
// that same run instead of starting another. Runs for different keys go on side by side, at most
// `max_runs` at once: a caller whose key has no run while every slot is taken waits, within its
// deadline, for one to end. So however many callers ask, at most `max_runs` look-up threads exist;
// a look-up must end on its own (by a deadline of its own) for its slot to come back.
// Thread-safety: get() may be called from any thread at once. Destroying the object while a
// look-up runs is safe: the run keeps what it needs alive and ends on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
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

  // How many finished results are kept for reuse at most; the oldest goes first.
  static constexpr std::size_t MAX_KEPT_RESULTS = 64;

  // `reuse_for`: how long a finished run's result answers callers for the same key.
  // `max_runs`: how many runs may go on at once.
  SharedLookup(Clock::duration reuse_for, std::size_t max_runs) : state_(std::make_shared<State>()) {
    state_->reuse_for = reuse_for;
    state_->max_runs = max_runs == 0 ? 1 : max_runs;
  }
  SharedLookup(const SharedLookup&) = delete;
  SharedLookup& operator=(const SharedLookup&) = delete;

  // The result of `look_up` for `key`: a recent one, the running one's or a new run's. Nullopt
  // when none came by `deadline`, or the look-up ended by an exception. `look_up` runs only if
  // this call starts a new run; it must not call get() on this object.
  std::optional<T> get(const std::string& key, Clock::time_point deadline, std::move_only_function<T()> look_up) {
    std::unique_lock lock(state_->mutex);
    State& state = *state_;
    for (;;) {
      if (const auto running = state.running.find(key); running != state.running.end()) {
        const std::shared_ptr<Run> run = running->second;
        if (!state.changed.wait_until(lock, deadline, [&] { return run->done; })) return std::nullopt;
        return run->value;
      }
      if (const Result* recent = state.recent(key)) return recent->value;
      if (state.running.size() < state.max_runs) {
        if (!start(std::move(look_up), key)) return std::nullopt;
        continue;
      }
      // Every slot is taken by other keys' runs; this call's own starts once one ends.
      const std::size_t ended = state.runs_ended;
      if (!state.changed.wait_until(lock, deadline, [&] { return state.runs_ended != ended; })) return std::nullopt;
    }
  }

 private:
  struct Run {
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
    std::condition_variable changed;
    Clock::duration reuse_for{};
    std::size_t max_runs = 1;
    std::size_t runs_ended = 0;
    std::map<std::string, std::shared_ptr<Run>> running;
    std::deque<Result> kept;  // oldest first

    const Result* recent(const std::string& key) {
      const auto now = Clock::now();
      while (!kept.empty() && now >= kept.front().finished + reuse_for) kept.pop_front();
      for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        if (it->key == key) return &*it;
      return nullptr;
    }
    void keep(Result result) {
      std::erase_if(kept, [&](const Result& old) { return old.key == result.key; });
      if (kept.size() >= MAX_KEPT_RESULTS) kept.pop_front();
      kept.push_back(std::move(result));
    }
  };

  // Called with the state's mutex held. False when no thread could be started.
  bool start(std::move_only_function<T()> look_up, const std::string& key) {
    auto run = std::make_shared<Run>();
    std::thread thread;
    try {
      thread = std::thread([state = state_, run, key, look_up = std::move(look_up)]() mutable {
        std::optional<T> value;
        try {
          value.emplace(look_up());
        } catch (...) {
        }
        look_up = nullptr;
        std::lock_guard lock(state->mutex);
        run->done = true;
        run->value = value;
        if (value) state->keep(Result{.key = key, .value = std::move(*value), .finished = Clock::now()});
        state->running.erase(key);
        ++state->runs_ended;
        state->changed.notify_all();
      });
    } catch (const std::system_error&) {
      return false;
    }
    state_->running.emplace(key, std::move(run));
    // Detached: a look-up past its callers' deadlines must hold up neither them nor the program's exit.
    thread.detach();
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace vyre
