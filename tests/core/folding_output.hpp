// A host output whose names behave like those of a file system that folds case and normalises
// Unicode: before a name reaches the native output, final sigma becomes σ and a decomposed é
// becomes the composed one, so names that differ in the vault can lead to one host file.
// Single-threaded use, like the export that drives it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/host_output.hpp"

namespace vyre::test {

inline std::filesystem::path folded_name(const std::filesystem::path& name) {
  const std::pair<std::string_view, std::string_view> folds[] = {
      {"\xCF\x82", "\xCF\x83"},      // ς -> σ
      {"e\xCC\x81", "\xC3\xA9"},     // e + combining acute -> é
  };
  std::string text = name.native();
  for (const auto& [from, to] : folds) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

class FoldingFolder final : public HostFolder {
 public:
  explicit FoldingFolder(std::unique_ptr<HostFolder> inner) : inner_(std::move(inner)) {}

  std::expected<void, IoError> make_folder(const std::filesystem::path& name) override {
    return inner_->make_folder(folded_name(name));
  }
  std::expected<std::unique_ptr<HostFolder>, IoError> open_folder(const std::filesystem::path& name) override {
    auto held = inner_->open_folder(folded_name(name));
    if (!held) return std::unexpected(held.error());
    return std::make_unique<FoldingFolder>(std::move(*held));
  }
  std::expected<HostFileWriter, IoError> create_file(const std::filesystem::path& name) override {
    return inner_->create_file(folded_name(name));
  }
  bool name_taken(const std::filesystem::path& name) override { return inner_->name_taken(folded_name(name)); }
  std::optional<HostFileId> file_id(const std::filesystem::path& name) override {
    return inner_->file_id(folded_name(name));
  }

 private:
  std::unique_ptr<HostFolder> inner_;
};

class FoldingOutput final : public HostOutput {
 public:
  std::expected<std::unique_ptr<HostFolder>, IoError> open_destination(const std::filesystem::path& path) override {
    auto held = native_host_output().open_destination(path);
    if (!held) return std::unexpected(held.error());
    return std::make_unique<FoldingFolder>(std::move(*held));
  }
};

}  // namespace vyre::test
