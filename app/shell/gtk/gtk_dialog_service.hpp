// Native dialogs for the desktop shell: GtkFileChooserNative pickers and GtkMessageDialog boxes,
// each transient for the main window and answered through the GTK main loop. What the user picks
// is never added to the desktop's list of recently used files.
// Thread-safety: main (GTK) thread only, as DialogService requires.
#pragma once

#include <gtk/gtk.h>

#include "app/platform/dialog_service.hpp"

namespace vyre {

class GtkDialogService final : public DialogService {
 public:
  // `parent` may be null until the window exists; dialogs then have no parent.
  // Switches GTK's recently used list off for the program, so no chooser adds what the user
  // picks to it (the vault is meant to keep those names to itself) and none offers a "Recent"
  // place, and keeps the list from writing itself out. Construct after GTK is initialised and
  // before anything else makes a file chooser (switching the list off while one is loaded
  // marks it changed), and run the program's loop with g_main_loop_run, never gtk_main (which
  // writes the list out on its way out: empty, once switched off, erasing the entries of every
  // other program).
  explicit GtkDialogService(GtkWindow* parent = nullptr);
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
