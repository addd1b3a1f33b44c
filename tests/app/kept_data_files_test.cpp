// The data folder's own files stay whole while another process keeps renaming one of them to an
// export's target and back: the export is refused or writes a fresh file, never the data file.
#include "app/kept_data_files.hpp"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "app/audit_export.hpp"
#include "app/audit_log.hpp"
#include "app/settings.hpp"
#include "app/vault_operations.hpp"
#include "app_test_support.hpp"
#include "core/import.hpp"
#include "core/platform/host_text.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;

// A child process that renames `from` to `to` and back until told to stop; it stops only between
// two pairs, so the file ends under `from`. Stopped and reaped when dropped.
class RenamingChild {
public:
    RenamingChild(const fs::path& from, const fs::path& to) {
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        shared_ = new (shared) Shared{};
        pid_ = ::fork();
        if (pid_ != 0) return;
        while (shared_->stop.load() == 0) {
            if (::rename(from.c_str(), to.c_str()) == 0) (void)::rename(to.c_str(), from.c_str());
            shared_->rounds.fetch_add(1);
        }
        ::_exit(0);
    }
    RenamingChild(const RenamingChild&) = delete;
    RenamingChild& operator=(const RenamingChild&) = delete;
    ~RenamingChild() {
        (void)stop();
        if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
    }

    [[nodiscard]] bool started() const { return shared_ != nullptr && pid_ > 0; }
    [[nodiscard]] bool running() const { return started() && shared_->rounds.load() > 0; }
    // True when the child ended on its own terms.
    bool stop() {
        if (!started()) return false;
        shared_->stop.store(1);
        int status = 0;
        const bool reaped = ::waitpid(std::exchange(pid_, -1), &status, 0) > 0;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    struct Shared {
        std::atomic<int> stop{0};
        std::atomic<long> rounds{0};
    };
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
};

bool leftover_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".vyre-")) return true;
    }
    return false;
}

enum class Export { AuditCopy, Folder };

// The error text of one export of its kind to "T.txt" in the data folder, or nothing when it wrote
// that file. The folder export writes the vault's folder "data", named like the data folder and
// holding "T.txt", into the data folder's parent.
std::optional<std::string> error_of_export(const test::TestApp& app, Export kind) {
    if (kind == Export::AuditCopy) {
        auto written = write_audit_copy(app.context, app.data / "T.txt", "copy\n");
        return written ? std::nullopt : std::optional(written.error());
    }
    auto exported = export_entries_task(app.context, {"data"}, host_text(app.data.parent_path()));
    return exported ? std::nullopt : std::optional(exported.error());
}

// Exports to "T.txt" in the data folder while another process renames one data file to that name
// and back: each export writes a fresh file or is refused, and both data files keep their bytes.
TEST(KeptDataFiles, ADataFileRenamedToTheTargetAndBackIsNeverReplaced) {
    struct Case {
        std::string_view file;
        Export kind;
        std::string refusal;
    };
    const Case cases[] = {
        {SETTINGS_FILE_NAME, Export::AuditCopy, std::string(AUDIT_DEST_IS_SETTINGS)},
        {AUDIT_FILE_NAME, Export::AuditCopy, std::string(AUDIT_DEST_IS_AUDIT_LOG)},
        {SETTINGS_FILE_NAME, Export::Folder, std::string(AUDIT_DEST_IS_SETTINGS) + "：data/T.txt"},
        {AUDIT_FILE_NAME, Export::Folder, std::string(AUDIT_DEST_IS_AUDIT_LOG) + "：data/T.txt"},
    };
    constexpr int exports = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.kind == Export::AuditCopy ? ", audit copy" : ", folder export"));
        test::TempDir dir;
        test::TestApp app(dir.path());
        app.context.audit_uploader = nullptr;
        app.context.registry->register_state(
            std::make_shared<AppState>(Settings{}, app.clock->now(), app.context.clock.monotonic_now));
        Settings dark;
        dark.theme = "dark";
        ASSERT_TRUE(store_settings(app.context, dark).has_value());
        const fs::path vault = dir.path() / "v.vyre";
        (void)test::make_test_vault(vault);
        ASSERT_TRUE(unlock_vault_task(app.context, vault, test::TEST_PASSWORD, std::nullopt).has_value());
        test::write_text(dir.path() / "host" / "T.txt", "entry\n");
        ASSERT_TRUE(create_folder_task(app.context, "", "data").has_value());
        ASSERT_TRUE(import_paths_task(app.context, {(dir.path() / "host" / "T.txt").string()}, "data").has_value());
        const fs::path settings = app.data / std::string(SETTINGS_FILE_NAME);
        const fs::path audit = app.data / std::string(AUDIT_FILE_NAME);
        const auto settings_bytes = test::read_file_bytes(settings);
        const auto audit_bytes = test::read_file_bytes(audit);

        RenamingChild child(app.data / std::string(c.file), app.data / "T.txt");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(test::eventually([&] { return child.running(); }));
        for (int i = 0; i < exports; ++i) {
            if (auto error = error_of_export(app, c.kind)) {
                EXPECT_EQ(*error, c.refusal);
            }
        }
        ASSERT_TRUE(child.stop());

        ASSERT_TRUE(fs::is_regular_file(settings));
        ASSERT_TRUE(fs::is_regular_file(audit));
        EXPECT_TRUE(test::read_file_bytes(settings) == settings_bytes);
        EXPECT_TRUE(test::read_file_bytes(audit) == audit_bytes);
        EXPECT_FALSE(leftover_in(app.data));
    }
}

// Another program moved the audit log onto the target, and an append meanwhile began a new log:
// the moved log still holds the records, so both exports still refuse its name, and it keeps its
// bytes; the new log is kept as well.
TEST(KeptDataFiles, AnAuditLogMovedAwayWhileANewOneBeganIsStillKept) {
    for (const Export kind : {Export::AuditCopy, Export::Folder}) {
        SCOPED_TRACE(kind == Export::AuditCopy ? "audit copy" : "folder export");
        test::TempDir dir;
        test::TestApp app(dir.path());
        app.context.audit_uploader = nullptr;
        app.context.registry->register_state(
            std::make_shared<AppState>(Settings{}, app.clock->now(), app.context.clock.monotonic_now));
        const fs::path vault = dir.path() / "v.vyre";
        (void)test::make_test_vault(vault);
        ASSERT_TRUE(unlock_vault_task(app.context, vault, test::TEST_PASSWORD, std::nullopt).has_value());
        test::write_text(dir.path() / "host" / "T.txt", "entry\n");
        ASSERT_TRUE(create_folder_task(app.context, "", "data").has_value());
        ASSERT_TRUE(import_paths_task(app.context, {(dir.path() / "host" / "T.txt").string()}, "data").has_value());
        const fs::path audit = app.data / std::string(AUDIT_FILE_NAME);
        const fs::path moved = app.data / "T.txt";
        fs::rename(audit, moved);
        const auto moved_bytes = test::read_file_bytes(moved);
        append_audit(app.context, "lock", "v.vyre");
        ASSERT_TRUE(fs::is_regular_file(audit));
        const auto new_bytes = test::read_file_bytes(audit);

        const auto error = error_of_export(app, kind);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, std::string(AUDIT_DEST_IS_AUDIT_LOG) + (kind == Export::Folder ? "：data/T.txt" : ""));
        EXPECT_TRUE(test::read_file_bytes(moved) == moved_bytes);
        EXPECT_TRUE(test::read_file_bytes(audit) == new_bytes);
        EXPECT_FALSE(leftover_in(app.data));
    }
}

}  // namespace
}  // namespace vyre
