// Test support for the application layer: a context whose data folder, clocks and event sink
// are the test's own. Single-threaded set-up; the clocks and the sink are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/app_context.hpp"
#include "core/test_vault.hpp"

namespace vyre::test {

// A monotonic clock that moves only when the test says so.
class ManualClock {
public:
    MonotonicInstant now() const { return MonotonicInstant(std::chrono::nanoseconds(ticks_.load())); }
    void advance(std::chrono::nanoseconds by) { ticks_ += by.count(); }

private:
    std::atomic<std::int64_t> ticks_{std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(1)).count()};
};

class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard hold(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const {
        std::lock_guard hold(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

inline constexpr std::int64_t TEST_WALL_SECONDS = 1700000000;

// A context rooted in `dir`: the data folder is dir/"data" (per-user rule, no portable marker).
struct TestApp {
    explicit TestApp(const std::filesystem::path& dir) : data(dir / "data") {
        context.data_dir_rule = DataDirRule{
            .executable_path = [exe = dir / "bin" / "vyrestone"] { return std::optional(exe); },
            .user_data_folder = [d = data] { return std::optional(d); },
        };
        context.events = sink;
        context.clock.monotonic_now = [c = clock] { return c->now(); };
        context.clock.wall_now = [] {
            return WallInstant(std::chrono::seconds(TEST_WALL_SECONDS));
        };
    }
    std::filesystem::path data;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppContext context;
};

// Polls `holds` until it is true or `bound` has passed (generous: a loaded machine is slow, a
// broken one fails here instead of hanging); answers its last value.
template <class Condition>
bool eventually(Condition holds, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The permission bits of a file or folder.
inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Sets the process's file-creation mask for a test's length (a permissive one, so that modes
// seen afterwards are the code's own choice).
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskFor() { ::umask(old_); }
    UmaskFor(const UmaskFor&) = delete;
    UmaskFor& operator=(const UmaskFor&) = delete;

private:
    mode_t old_;
};

// Nothing for a file that cannot be opened; read in blocks, not a character at a time.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    return std::move(bytes).str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vyre::test
