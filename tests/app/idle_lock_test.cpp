#include "app/idle_lock_watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "app/setup_app.hpp"
#include "app_test_support.hpp"

namespace vyre {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TestApp;

template <class T>
void break_mutex(PoisonableMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
}

TEST(PoisonableMutex, OnlyAnUnwindingHolderBreaksIt) {
    PoisonableMutex<int> mutex(1);
    {
        auto held = mutex.lock();
        *held = 2;
    }
    EXPECT_FALSE(mutex.is_broken());
    try {
        // An exception already in flight when the lock was taken does not count against it.
        struct Inner {
            PoisonableMutex<int>& m;
            ~Inner() { auto held = m.lock(); }
        };
        Inner inner{mutex};
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(mutex.is_broken());
    break_mutex(mutex);
    auto held = mutex.lock();
    EXPECT_TRUE(held.broken());
    EXPECT_EQ(*held, 2);  // still reachable
}

// An app with its state set up, a vault open, and the watcher thread not running. The state's
// clock notes when the thread named in `watched_thread` reads it.
struct WatchedVaultApp {
    explicit WatchedVaultApp(const std::filesystem::path& dir, std::uint32_t minutes = 10) : app(dir) {
        Settings s;
        s.auto_lock_minutes = minutes;
        EXPECT_TRUE(store_settings(app.context, s).has_value());
        auto clock = [c = app.clock, thread = watched_thread, read = watched_read] {
            if (std::this_thread::get_id() == thread->load()) read->store(true);
            return c->now();
        };
        auto state = std::make_shared<AppState>(load_settings(app.context), app.clock->now(), clock);
        app.context.registry->register_state(state);
        vault_path = dir / "v.vyre";
        EXPECT_TRUE(install_open_vault(app.context.state(), test::make_test_vault(vault_path)));
    }
    bool vault_open() { return app.context.state().open_vault.lock()->has_value(); }
    std::size_t lock_events() {
        std::size_t n = 0;
        for (const auto& [name, payload] : app.sink->events()) {
            EXPECT_EQ(name, "vault-locked");
            EXPECT_EQ(payload, "idle");
            ++n;
        }
        return n;
    }
    std::shared_ptr<std::atomic<std::thread::id>> watched_thread = std::make_shared<std::atomic<std::thread::id>>();
    std::shared_ptr<std::atomic<bool>> watched_read = std::make_shared<std::atomic<bool>>(false);
    TestApp app;
    std::filesystem::path vault_path;
};

TEST(IdleLock, LocksAtTheThresholdOnceAndReleasesTheFile) {
    TempDir dir;
    WatchedVaultApp f(dir.path());
    f.app.clock->advance(599s + 999ms);
    EXPECT_FALSE(idle_lock_check(f.app.context));
    EXPECT_TRUE(f.vault_open());
    f.app.clock->advance(1ms);
    EXPECT_TRUE(idle_lock_check(f.app.context));
    EXPECT_FALSE(f.vault_open());
    EXPECT_EQ(f.lock_events(), 1u);
    EXPECT_FALSE(idle_lock_check(f.app.context));  // nothing open: no second event
    EXPECT_EQ(f.lock_events(), 1u);
    EXPECT_TRUE(unlock_container(f.vault_path, test::TEST_PASSWORD, std::nullopt).has_value());
}

TEST(IdleLock, ActivityAndSettingsDecide) {
    TempDir dir;
    {
        WatchedVaultApp f(dir.path() / "a");
        f.app.clock->advance(500s);
        record_activity(f.app.context.state());
        f.app.clock->advance(500s);
        EXPECT_FALSE(idle_lock_check(f.app.context));
    }
    {
        WatchedVaultApp f(dir.path() / "b", 0);
        f.app.clock->advance(24h * 365 * 100);
        EXPECT_FALSE(idle_lock_check(f.app.context));
    }
    {
        // 4294967295 minutes is 257698037700 s, over 8000 years (beyond what the monotonic clock
        // can count). Multiplied in 32 bits the bar would wrap to 4294967236 s, about 136 years:
        // idleness past that must not lock.
        WatchedVaultApp f(dir.path() / "c", 4294967295u);
        f.app.clock->advance(std::chrono::seconds(4294967236LL + 3600));
        EXPECT_FALSE(idle_lock_check(f.app.context));
        EXPECT_TRUE(f.vault_open());
    }
}

TEST(IdleLock, BrokenLocks) {
    TempDir dir;
    {
        // A broken activity lock: idleness cannot be measured, and nothing is locked.
        WatchedVaultApp f(dir.path() / "a");
        const auto before = *f.app.context.state().last_activity.lock();
        break_mutex(f.app.context.state().last_activity);
        f.app.clock->advance(1h);
        record_activity(f.app.context.state());
        EXPECT_EQ(*f.app.context.state().last_activity.lock(), before);
        EXPECT_FALSE(idle_lock_check(f.app.context));
    }
    {
        // A broken open-vault lock never keeps a vault open past its idle time.
        WatchedVaultApp f(dir.path() / "b");
        break_mutex(f.app.context.state().open_vault);
        EXPECT_EQ(lock_open_vault(f.app.context.state()).error(), "状态锁异常");
        f.app.clock->advance(1h);
        EXPECT_TRUE(idle_lock_check(f.app.context));
        EXPECT_FALSE(f.vault_open());
        EXPECT_EQ(f.lock_events(), 1u);
    }
}

TEST(IdleLock, ActivityWhileWaitingForTheVaultKeepsItOpen) {
    TempDir dir;
    WatchedVaultApp f(dir.path());
    f.app.clock->advance(11min);
    std::thread watcher;
    {
        auto held = f.app.context.state().open_vault.lock();  // a long body holds the vault
        watcher = std::thread([&] {
            f.watched_thread->store(std::this_thread::get_id());
            EXPECT_FALSE(idle_lock_check(f.app.context));
        });
        // Once the watcher has measured the idle time it can only be waiting for the vault.
        EXPECT_TRUE(test::eventually([&] { return f.watched_read->load(); }));
        record_activity(f.app.context.state());  // the page is used meanwhile
    }
    watcher.join();
    EXPECT_TRUE(f.vault_open());
}

TEST(SetupApp, RegistersOnceAndRunsTheWatcher) {
    TempDir dir;
    TestApp app(dir.path());
    app.context.idle_check_interval = 5ms;
    Settings s;
    s.auto_lock_minutes = 1;
    s.theme = "dark";
    ASSERT_TRUE(store_settings(app.context, s).has_value());

    std::jthread first = setup_app(app.context);
    AppState& state = app.context.state();
    EXPECT_EQ(state.current_settings.lock()->theme, "dark");
    EXPECT_TRUE(install_open_vault(state, test::make_test_vault(dir.path() / "v.vyre")));

    ASSERT_TRUE(store_settings(app.context, Settings{}).has_value());
    std::jthread second = setup_app(app.context);  // the first state stays, with its vault
    EXPECT_EQ(&app.context.state(), &state);
    EXPECT_EQ(state.current_settings.lock()->theme, "dark");
    EXPECT_TRUE(state.open_vault.lock()->has_value());

    app.clock->advance(60s);
    EXPECT_TRUE(test::eventually([&] { return !state.open_vault.lock()->has_value(); }));
    first.request_stop();
    second.request_stop();
}

TEST(AppState, AccessRuleTexts) {
    TempDir dir;
    TestApp app(dir.path());
    AppState state(Settings{}, app.clock->now(), app.context.clock.monotonic_now);
    EXPECT_EQ(lock_open_vault(state).error(), "保险库未解锁");
    EXPECT_FALSE(drop_open_vault(state));
    break_mutex(state.open_vault);
    EXPECT_EQ(lock_open_vault(state).error(), "状态锁异常");
    // A broken lock refuses new installs; the vault offered is dropped, its file released.
    EXPECT_FALSE(install_open_vault(state, test::make_test_vault(dir.path() / "v.vyre")));
    EXPECT_FALSE(state.open_vault.lock()->has_value());
    EXPECT_TRUE(unlock_container(dir.path() / "v.vyre", test::TEST_PASSWORD, std::nullopt).has_value());
}

}  // namespace
}  // namespace vyre
