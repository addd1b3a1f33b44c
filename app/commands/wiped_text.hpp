// WipedText: a text that overwrites its bytes when it ends or is moved from, for passwords on
// their way from the page's arguments to a body.
// Thread-safety: a plain value; one owner at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/crypto.hpp"

namespace vyre {

class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  // Copied straight into storage this holder wipes, with no temporary text in between.
  static WipedText copy_of(std::string_view text) {
    WipedText out;
    out.text_.assign(text);
    return out;
  }
  WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(); }

  std::string_view view() const { return text_; }

 private:
  void wipe() {
    // The whole capacity: a moved-from short text is empty yet keeps its bytes in the object.
    text_.resize(text_.capacity());
    secure_wipe(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

}  // namespace vyre
