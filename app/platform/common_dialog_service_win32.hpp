// Native dialogs on Windows: the common item dialogs (IFileOpenDialog, IFileSaveDialog) for
// file and folder pickers, and MessageBoxW for message boxes. Each runs modally on the calling
// (main) thread and answers before it returns.
// Thread-safety: main (UI) thread only, as DialogService requires.
#pragma once
#ifdef _WIN32

#include "app/platform/dialog_service.hpp"

struct IFileDialog;

namespace vyre {

class CommonDialogService final : public DialogService {
 public:
  // `owner` is the main window's HWND (may be null before the window exists).
  explicit CommonDialogService(void* owner = nullptr) : owner_(owner) {}
  void set_owner(void* owner) { owner_ = owner; }

  void open(const FileDialogOptions& options, std::function<void(DialogPaths)> done) override;
  void save(const FileDialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override;
  // Message boxes offer OK, or OK and Cancel; the system draws its own button labels.
  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override;

 private:
  void* owner_;
};

// Sets a picker up as open() (`saving` false) or save() does before showing it: its options,
// among them that nothing chosen is added to the user's recent items, its title and filters,
// and the proposed folder or name.
void configure_file_dialog(IFileDialog* dialog, const FileDialogOptions& options, bool saving);

}  // namespace vyre

#endif  // _WIN32
