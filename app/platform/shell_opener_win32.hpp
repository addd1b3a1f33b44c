// Opening paths and URLs with Windows: SHOpenFolderAndSelectItems to reveal a file in Explorer,
// ShellExecuteExW to open a path or a URL with its associated program. Every value is passed
// as one API argument; no command line is built.
// Thread-safety: every call is independent and may run on any thread (each initialises COM
// for its own thread as needed).
#pragma once
#ifdef _WIN32

#include "app/platform/opener.hpp"

namespace vyre {

class ShellOpener final : public Opener {
 public:
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, std::string> open_path(const std::string& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace vyre

#endif  // _WIN32
