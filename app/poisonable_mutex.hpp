// PoisonableMutex<T>: a value behind a mutex that remembers when a holder unwound by exception.
// Thread-safety: lock() may be called from any thread; the value is reachable only through a Guard.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace vyre {

template <class T>
class PoisonableMutex {
public:
    // Holds the mutex; if the holder's scope is left by an exception, the mutex is marked broken
    // for the rest of the run. A broken mutex still grants access: the holder decides what to do.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->broken_.store(true, std::memory_order_release);
            }
        }

        // True when some holder (this one included) has left the mutex broken.
        [[nodiscard]] bool broken() const { return owner_->broken_.load(std::memory_order_acquire); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    template <class... Args>
    explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Waits for the mutex; never fails, also when it is broken.
    [[nodiscard]] Guard lock() { return Guard(*this); }

    [[nodiscard]] bool is_broken() const { return broken_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_;
};

}  // namespace vyre
