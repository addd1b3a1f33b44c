// Power cuts at every flush of the operations that change a vault. Each operation is run once
// to the end, then once per flush with the power going at that flush; the disk images left
// behind (nothing unflushed kept, everything kept, and torn mixes) are reopened with every
// password in play. Each must show the state last made durable or the one being written,
// never a vault that does not open, a file with wrong bytes, or an old password that opens
// again after a reported change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/create_container.hpp"
#include "core/crypto.hpp"
#include "core/entry_changes.hpp"
#include "core/expand.hpp"
#include "core/hidden_volume.hpp"
#include "core/import.hpp"
#include "core/password_change.hpp"
#include "power_cut_file.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TEST_KDF;
using test::TEST_PASSWORD;

constexpr std::string_view NEW_PASSWORD = "battery staple";
using test::HIDDEN_PASSWORD;
const std::vector<std::uint64_t> SEEDS = {1, 2, 3};

std::string hex_digest(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  sha256(bytes, digest);
  constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int k = 0; k < 8; ++k) {
    out += HEX[digest[k] >> 4];
    out += HEX[digest[k] & 15];
  }
  return out;
}

// What an image shows to each password: "wrong", "no vault" (no valid header, or no file),
// "ERROR ..." for anything else that keeps it shut, or the volume with its name, capacity and
// entries, each file with its size and the digest of its bytes ("BAD" when a chunk fails).
std::string observe(const fs::path& image, const std::vector<std::string_view>& passwords) {
  std::ostringstream out;
  for (std::string_view password : passwords) {
    out << password << ": ";
    auto v = unlock_container(image, password, std::nullopt);
    if (!v) {
      const VaultError& e = v.error();
      const bool no_vault = e.kind == VaultErrorKind::Format || e.kind == VaultErrorKind::NotFound ||
                            (e.kind == VaultErrorKind::Io && e.io && e.io->kind == IoErrorKind::UnexpectedEof);
      if (e.kind == VaultErrorKind::WrongPassword)
        out << "wrong\n";
      else if (no_vault)
        out << "no vault\n";
      else
        out << "ERROR " << format_vault_error(e) << "\n";
      continue;
    }
    out << (v->is_hidden ? "hidden " : "") << "'" << v->manifest.n << "' " << v->data_len << "\n";
    std::vector<Entry> entries = v->manifest.e;
    std::ranges::sort(entries, {}, &Entry::p);
    for (const Entry& e : entries) {
      out << "  " << e.p;
      if (e.d) {
        out << "/\n";
        continue;
      }
      std::vector<std::uint8_t> bytes;
      bool bad = false;
      for (const ChunkRef& ref : e.c) {
        std::vector<std::uint8_t> piece(ref.l);
        if (!read_chunk(*v, ref, piece)) bad = true;
        bytes.insert(bytes.end(), piece.begin(), piece.end());
      }
      out << " " << e.s << " " << (bad ? "BAD" : hex_digest(bytes)) << "\n";
    }
  }
  return out.str();
}

// One operation (or a short run of them) on the vault at `path`, through `files`. Steps run
// in order; after the power has gone they fail, and later steps find no vault or fail too.
struct Session {
  fs::path path;
  FileSystem* files = nullptr;
  std::optional<Vault> vault;
};
using Step = std::function<void(Session&)>;

struct Scenario {
  std::vector<std::string_view> passwords = {TEST_PASSWORD};
  std::function<void(const fs::path&)> prepare;  // builds the starting vault; none: no file
  std::vector<Step> steps;
};

struct Run {
  std::vector<std::uint64_t> flushes_after_step;  // flush count when each step returned
  std::vector<std::string> states;                // what each step left, as observed
  std::uint64_t flushes = 0;                      // in all, closing the vault included
};

Run run(const Scenario& scenario, const fs::path& work, test::PowerCutFileSystem& files,
        const fs::path& snapshot) {
  Run result;
  Session session{work, &files, std::nullopt};
  if (fs::exists(work)) {
    auto opened = unlock_container(work, scenario.passwords.front(), std::nullopt, {.fs = &files});
    if (opened) session.vault = std::move(*opened);
  }
  for (const Step& step : scenario.steps) {
    step(session);
    result.flushes_after_step.push_back(files.plan.flushes);
    if (!snapshot.empty()) {
      fs::copy_file(work, snapshot, fs::copy_options::overwrite_existing);
      result.states.push_back(observe(snapshot, scenario.passwords));
    }
  }
  session.vault.reset();  // closing flushes once more
  result.flushes = files.plan.flushes;
  return result;
}

void check_power_cuts(const Scenario& scenario) {
  TempDir dir;
  const fs::path base = dir / "base.vyre";
  const fs::path work = dir / "work.vyre";
  if (scenario.prepare) scenario.prepare(base);
  auto fresh_work = [&] {
    fs::remove(work);
    if (fs::exists(base)) fs::copy_file(base, work);
  };

  const std::string before = observe(base, scenario.passwords);
  fresh_work();
  test::PowerCutFileSystem reference;
  const Run full = run(scenario, work, reference, dir / "snapshot.vyre");
  ASSERT_GT(full.flushes, 0u);
  for (const std::string& state : full.states) {
    ASSERT_EQ(state.find("ERROR"), std::string::npos) << state;
    ASSERT_EQ(state.find("BAD"), std::string::npos) << state;
  }

  std::string last_complete = before;
  for (std::uint64_t cut = 1; cut <= full.flushes; ++cut) {
    SCOPED_TRACE("power cut at flush " + std::to_string(cut) + " of " + std::to_string(full.flushes));
    fresh_work();
    test::PowerCutFileSystem files;
    files.plan.cut_at_flush = cut;
    files.plan.seeds = SEEDS;
    files.plan.image_prefix = dir / "image";
    (void)run(scenario, work, files, {});
    ASSERT_TRUE(files.plan.cut);

    const std::string durable = observe(files.plan.durable_image(), scenario.passwords);
    const std::string complete = observe(files.plan.complete_image(), scenario.passwords);
    for (const std::string* state : {&durable, &complete}) {
      EXPECT_EQ(state->find("ERROR"), std::string::npos) << *state;
      EXPECT_EQ(state->find("BAD"), std::string::npos) << *state;
    }
    // What was durable at this flush is what the previous flush completed, and when a step
    // starts it is exactly what the step before reported.
    EXPECT_EQ(durable, last_complete);
    for (std::size_t s = 0; s < full.flushes_after_step.size(); ++s) {
      const std::uint64_t first_of_step = (s == 0 ? 0 : full.flushes_after_step[s - 1]) + 1;
      if (cut == first_of_step) {
        EXPECT_EQ(durable, s == 0 ? before : full.states[s - 1]);
      }
    }
    for (const fs::path& image : files.plan.mixed_images) {
      const std::string mixed = observe(image, scenario.passwords);
      EXPECT_TRUE(mixed == durable || mixed == complete)
          << image.filename() << " shows:\n" << mixed << "durable:\n" << durable << "complete:\n" << complete;
    }
    last_complete = complete;
  }
  EXPECT_EQ(last_complete, full.states.back());
}

// A starting vault with a folder of two files and one file at the root.
void make_base_vault(const fs::path& path, const test::TestVaultOptions& options = {}) {
  Vault v = test::make_test_vault(path, options);
  const fs::path sources = path.parent_path() / "base-sources";
  test::write_file(sources / "docs" / "a.bin", test::pattern(3000, 1));
  test::write_file(sources / "docs" / "b.bin", test::pattern(CHUNK_SIZE + 7, 2));
  test::write_file(sources / "c.txt", test::pattern(100, 3));
  ASSERT_TRUE(import_sources(v, {(sources / "docs").string(), (sources / "c.txt").string()}, ""));
}

TEST(PowerCut, Create) {
  Scenario s;
  s.steps = {[](Session& session) {
    auto v = create_container({.path = session.path, .password = TEST_PASSWORD, .size_mb = 13,
                               .name = "fresh", .kdf = TEST_KDF, .fs = session.files});
    if (v) session.vault = std::move(*v);
  }};
  check_power_cuts(s);
}

TEST(PowerCut, ImportOneFileAndAFolder) {
  Scenario s;
  s.prepare = [](const fs::path& base) {
    make_base_vault(base);
    const fs::path src = base.parent_path() / "new";
    test::write_file(src / "one.bin", test::pattern(2 * CHUNK_SIZE + 5, 4));
    test::write_file(src / "tree" / "x.txt", test::pattern(10, 5));
    test::write_file(src / "tree" / "sub" / "y.bin", test::pattern(CHUNK_SIZE, 6));
  };
  auto import = [](std::string source, std::string dest) {
    return [source, dest](Session& session) {
      if (!session.vault) return;
      const fs::path from = session.path.parent_path() / "new" / source;
      (void)import_sources(*session.vault, {from.string()}, dest);
    };
  };
  s.steps = {import("one.bin", "docs"), import("tree", "")};
  check_power_cuts(s);
}

TEST(PowerCut, FolderRenameAndDelete) {
  Scenario s;
  s.prepare = [](const fs::path& base) { make_base_vault(base); };
  s.steps = {
      [](Session& session) {
        if (session.vault) (void)create_folder_at(*session.vault, "", "new/deeper");
      },
      [](Session& session) {
        if (session.vault) (void)rename_entry_tree(*session.vault, "docs", "papers");
      },
      [](Session& session) {
        if (session.vault) (void)delete_entry_tree(*session.vault, "papers");
      },
  };
  check_power_cuts(s);
}

TEST(PowerCut, PasswordChangeThenAnotherChange) {
  Scenario s;
  s.passwords = {TEST_PASSWORD, NEW_PASSWORD};
  s.prepare = [](const fs::path& base) { make_base_vault(base); };
  s.steps = {
      [](Session& session) {
        if (session.vault)
          (void)change_container_password(*session.vault, TEST_PASSWORD, NEW_PASSWORD,
                                              std::nullopt, TEST_KDF);
      },
      [](Session& session) {
        if (session.vault) (void)create_folder_at(*session.vault, "", "after");
      },
  };
  check_power_cuts(s);
}

TEST(PowerCut, Expansion) {
  Scenario s;
  s.prepare = [](const fs::path& base) { make_base_vault(base); };
  s.steps = {[](Session& session) {
    if (session.vault) (void)expand_container(*session.vault, 2);
  }};
  check_power_cuts(s);
}

TEST(PowerCut, HiddenVolumeCreation) {
  Scenario s;
  s.passwords = {TEST_PASSWORD, HIDDEN_PASSWORD};
  s.prepare = [](const fs::path& base) { make_base_vault(base, {.size_mb = 26, .reserve_mb = 13}); };
  s.steps = {[](Session& session) {
    if (session.vault)
      (void)create_hidden_volume(*session.vault, HIDDEN_PASSWORD, 0, "inner", TEST_KDF);
  }};
  check_power_cuts(s);
}

}  // namespace
}  // namespace vyre
