// The platform services of the loopback test host: dialogs answered from a queue that tests
// fill, an opener that records what it was given and launches nothing, and an in-memory start
// at login for machines without a configuration folder. Not part of the shipped application.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/autostart.hpp"
#include "app/platform/dialog_service.hpp"
#include "app/platform/opener.hpp"

namespace vyre::host {

class ScriptedDialogService final : public DialogService {
 public:
  // Queues the answers of the next dialogs: null (cancelled), a path, a list of paths, or a
  // boolean for a message box.
  void queue(const nlohmann::json& answers) {
    std::lock_guard hold(mutex_);
    for (const auto& answer : answers) answers_.push_back(answer);
  }

  void open(const FileDialogOptions&, std::function<void(DialogPaths)> done) override {
    const nlohmann::json answer = next();
    DialogPaths paths;
    if (answer.is_string()) paths.push_back(answer.get<std::string>());
    if (answer.is_array())
      for (const auto& p : answer)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    done(std::move(paths));
  }

  void save(const FileDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    const nlohmann::json answer = next();
    done(answer.is_string() ? std::optional(answer.get<std::string>()) : std::nullopt);
  }

  void message(const MessageDialogOptions&, std::function<void(bool)> done) override {
    const nlohmann::json answer = next();
    done(answer.is_boolean() && answer.get<bool>());
  }

  // Answers queued and not yet taken by a dialog.
  std::size_t pending() const {
    std::lock_guard hold(mutex_);
    return answers_.size();
  }

 private:
  nlohmann::json next() {
    std::lock_guard hold(mutex_);
    if (answers_.empty()) return nullptr;
    nlohmann::json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<nlohmann::json> answers_;
};

class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> reveal(const std::string& path) override { return record(path); }
  std::expected<void, std::string> open_path(const std::string& path) override { return record(path); }
  std::expected<void, std::string> open_url(const std::string& url) override { return record(url); }

  std::vector<std::string> opened() const {
    std::lock_guard hold(mutex_);
    return opened_;
  }

 private:
  std::expected<void, std::string> record(const std::string& target) {
    std::lock_guard hold(mutex_);
    opened_.push_back(target);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class MemoryAutostart final : public Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override {
    std::lock_guard hold(mutex_);
    return enabled_;
  }
  std::expected<void, std::string> enable() override {
    std::lock_guard hold(mutex_);
    enabled_ = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    std::lock_guard hold(mutex_);
    enabled_ = false;
    return {};
  }

 private:
  std::mutex mutex_;
  bool enabled_ = false;
};

}  // namespace vyre::host
