// Opening paths and URLs with the desktop through GIO: the default handler of a URI, and the
// file manager's org.freedesktop.FileManager1.ShowItems over D-Bus to reveal a file (falling
// back to opening its folder). Every value travels as one argument; no shell is involved.
// Thread-safety: every call is independent and may run on any thread.
#pragma once

#include "app/platform/opener.hpp"

namespace vyre {

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace vyre
