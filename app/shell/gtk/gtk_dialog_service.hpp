// Native dialogs for the desktop shell: GtkFileChooserNative pickers and GtkMessageDialog boxes,
// each transient for the main window and answered through the GTK main loop.
// Thread-safety: main (GTK) thread only, as DialogService requires.
#pragma once

#include <gtk/gtk.h>

#include "app/platform/dialog_service.hpp"

namespace vyre {

class GtkDialogService final : public DialogService {
 public:
  // `parent` may be null until the window exists; dialogs then have no parent.
  explicit GtkDialogService(GtkWindow* parent = nullptr) : parent_(parent) {}
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void open(const FileDialogOptions& options, std::function<void(DialogPaths)> done) override;
  void save(const FileDialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override;

 private:
  GtkWindow* parent_;
};

// A glob that matches an extension in any letter case ("vyre" gives "*.[vV][yY][rR][eE]"),
// since GTK's patterns are case-sensitive and Windows users name files freely.
std::string case_insensitive_extension_glob(std::string_view extension);

}  // namespace vyre
