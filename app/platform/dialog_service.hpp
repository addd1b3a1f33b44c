// DialogService: the system's file-open, file-save and message dialogs, as the page asks for them.
// Thread-safety: every method is called on the host's main (UI) thread only. A method may finish
// inline or later; it calls `done` exactly once, on the main thread, and never after the service
// is destroyed. Implementations: GTK 3 (desktop shell), a scripted answer queue (test host),
// Win32 common dialogs (Windows build).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyre {

// One entry of a file-type filter: a label and the extensions it admits ("vyre", no dot).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The page's dialog options; absent members keep the system's defaults.
struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // a folder, or a folder plus a suggested file name
  std::vector<DialogFilter> filters;
  bool multiple = false;   // open only: allow several selections
  bool directory = false;  // open only: pick folders instead of files
};

// The kinds of message box; the page sends "info", "warning" or "error".
enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;  // absent: a box with a single OK button
};

// Chosen host paths (UTF-8); empty when the user cancelled.
using DialogPaths = std::vector<std::string>;

class DialogService {
 public:
  virtual ~DialogService() = default;

  // File or folder picker. `done` receives the chosen paths (at most one unless `multiple`),
  // or an empty list when the user cancelled.
  virtual void open(const FileDialogOptions& options, std::function<void(DialogPaths)> done) = 0;

  // Save-as picker. `done` receives the chosen path, or nothing when the user cancelled.
  virtual void save(const FileDialogOptions& options,
                    std::function<void(std::optional<std::string>)> done) = 0;

  // Message box. `done` receives true for OK (or the only button), false for Cancel or close.
  virtual void message(const MessageDialogOptions& options, std::function<void(bool)> done) = 0;
};

}  // namespace vyre
