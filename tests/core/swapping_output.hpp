// A host output that passes everything to the native one and counts its steps (the destination
// opened, a folder made or opened, a file created, a name tested or identified); just after step
// number `at` it runs `change`, as another program could change the host between two steps of
// an export.
// Single-threaded use (the export's workers only write through files already created).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/platform/host_output.hpp"

namespace vyre::test {

class SwappingOutput final : public HostOutput {
 public:
  std::uint64_t at = 0;  // 0: never
  std::uint64_t steps = 0;
  std::function<void()> change;

  void step() {
    if (++steps == at && change) change();
  }

  std::expected<std::unique_ptr<HostFolder>, IoError> open_destination(const std::filesystem::path& path) override;
};

class SwappingFolder final : public HostFolder {
 public:
  SwappingFolder(std::unique_ptr<HostFolder> inner, SwappingOutput& output)
      : inner_(std::move(inner)), output_(output) {}

  std::expected<void, IoError> make_folder(const std::filesystem::path& name) override {
    auto made = inner_->make_folder(name);
    output_.step();
    return made;
  }
  std::expected<std::unique_ptr<HostFolder>, IoError> open_folder(const std::filesystem::path& name) override {
    auto held = inner_->open_folder(name);
    output_.step();
    if (!held) return std::unexpected(held.error());
    return std::make_unique<SwappingFolder>(std::move(*held), output_);
  }
  std::expected<HostFileWriter, IoError> create_file(const std::filesystem::path& name) override {
    auto file = inner_->create_file(name);
    output_.step();
    return file;
  }
  bool name_taken(const std::filesystem::path& name) override {
    const bool taken = inner_->name_taken(name);
    output_.step();
    return taken;
  }
  std::optional<HostFileId> file_id(const std::filesystem::path& name) override {
    auto id = inner_->file_id(name);
    output_.step();
    return id;
  }

 private:
  std::unique_ptr<HostFolder> inner_;
  SwappingOutput& output_;
};

inline std::expected<std::unique_ptr<HostFolder>, IoError> SwappingOutput::open_destination(
    const std::filesystem::path& path) {
  auto held = native_host_output().open_destination(path);
  step();
  if (!held) return std::unexpected(held.error());
  return std::make_unique<SwappingFolder>(std::move(*held), *this);
}

}  // namespace vyre::test
