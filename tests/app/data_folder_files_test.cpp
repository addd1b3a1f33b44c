// The back end's own files when something other than a plain file of sane size stands in their
// place: a pipe is never waited on, a huge file is never read whole, and the audited bodies that
// meet one neither fail nor leave the open-vault lock broken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "app/app_state.hpp"
#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "app/setup_app.hpp"
#include "app/vault_operations.hpp"
#include "app_test_support.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestApp;

enum class Stranger { Pipe, HugeSparseFile };

struct Case {
    std::string_view file;
    Stranger kind;
};

constexpr Case CASES[] = {{SETTINGS_FILE_NAME, Stranger::Pipe},
                          {SETTINGS_FILE_NAME, Stranger::HugeSparseFile},
                          {AUDIT_FILE_NAME, Stranger::Pipe},
                          {AUDIT_FILE_NAME, Stranger::HugeSparseFile}};

std::string describe(const Case& c) {
    return std::string(c.file) + (c.kind == Stranger::Pipe ? " as a pipe" : " as a 1 TiB sparse file");
}

// Puts the stranger at `path` (replacing what is there); false when this file system cannot.
bool place(const std::filesystem::path& path, Stranger kind) {
    std::filesystem::remove(path);
    if (kind == Stranger::Pipe) return ::mkfifo(path.c_str(), 0600) == 0;
    test::write_text(path, "");
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t{1} << 40, error);  // far past either bound, costs no disk
    return !error;
}

// Runs `body` on a thread of its own. Should it wait on the pipe at `path`, the pipe is opened
// from this side until it lets go, so that the fault fails the test instead of hanging the suite.
template <class Body>
bool ends_without_waiting(const std::filesystem::path& path, Body body) {
    auto done = std::async(std::launch::async, std::move(body));
    if (done.wait_for(30s) == std::future_status::ready) {
        done.get();
        return true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    while (done.wait_for(10ms) != std::future_status::ready) {
        if (const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
    done.get();
    return false;
}

Settings dark_settings() {
    Settings s;
    s.theme = "dark";
    return s;
}

TEST(DataFolderFiles, AtStartAStrangeFileGivesDefaultsOrNoRecordsAtOnce) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        TempDir dir;
        TestApp app(dir.path());
        app.context.idle_check_interval = 5ms;
        ASSERT_TRUE(store_settings(app.context, dark_settings()).has_value());
        append_audit(app.context, "unlock", "a");
        const auto path = app.data / std::string(c.file);
        if (!place(path, c.kind)) GTEST_SKIP() << "this file system cannot hold " << describe(c);

        std::jthread watcher;
        std::vector<AuditEntry> records;
        ASSERT_TRUE(ends_without_waiting(path, [&] {
            watcher = setup_app(app.context);
            records = read_audit(app.context, 30);
        }));
        const bool settings_case = c.file == SETTINGS_FILE_NAME;
        EXPECT_EQ(*app.context.state().current_settings.lock(), settings_case ? Settings{} : dark_settings());
        EXPECT_EQ(records.size(), settings_case ? 1u : 0u);
    }
}

TEST(DataFolderFiles, WithAVaultOpenAuditedBodiesNeitherWaitNorBreakTheLock) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        TempDir dir;
        TestApp app(dir.path());  // with an uploader, so every audit record reads the settings too
        app.context.registry->register_state(
            std::make_shared<AppState>(Settings{}, app.clock->now(), app.context.clock.monotonic_now));
        const auto a = dir.path() / "a.vyre";
        const auto b = dir.path() / "b.vyre";
        (void)test::make_test_vault(a);
        (void)test::make_test_vault(b);
        ASSERT_TRUE(unlock_vault_task(app.context, a, test::TEST_PASSWORD, std::nullopt).has_value());
        const auto path = app.data / std::string(c.file);
        if (!place(path, c.kind)) GTEST_SKIP() << "this file system cannot hold " << describe(c);

        ASSERT_TRUE(ends_without_waiting(path, [&] {
            // Audit under the lock, then recent list and audit on the way to installing a vault.
            const auto verified = verify_vault_task(app.context, false);
            EXPECT_TRUE(verified.has_value()) << verified.error();
            const auto unlocked = unlock_vault_task(app.context, b, test::TEST_PASSWORD, std::nullopt);
            EXPECT_TRUE(unlocked.has_value()) << unlocked.error();
        }));
        AppState& state = app.context.state();
        EXPECT_FALSE(state.open_vault.is_broken());
        const auto again = verify_vault_task(app.context, false);
        EXPECT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(state.open_vault.lock()->value().path, b);
    }
}

}  // namespace
}  // namespace vyre
