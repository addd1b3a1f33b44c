// Opener: hands a host path or a URL to the desktop (file manager, associated program, browser).
// Thread-safety: implementations must be safe to call from any thread; each call is independent.
// Every argument reaches the system as one value (a D-Bus or API argument, one argv entry),
// never through a shell command line. Errors are texts shown to the user unchanged.
#pragma once

#include <expected>
#include <string>

namespace vyre {

class Opener {
 public:
  virtual ~Opener() = default;

  // Shows the folder that holds `path` with the item selected. The caller passes an existing
  // absolute path. Errors: "path doesn't exist", "Path doesn't have a parent: {path}", or the
  // system's text.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;

  // Opens an existing absolute path: a folder in the file manager, a file with its associated
  // program. Errors are the system's text.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;

  // Opens a URL with the default handler. The caller has already limited the scheme to
  // http, https, mailto and tel.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace vyre
