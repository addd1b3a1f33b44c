// Native dialogs on Windows: the common item dialogs (IFileOpenDialog, IFileSaveDialog) for
// file and folder pickers, and MessageBoxW for message boxes. Each runs modally on the calling
// (main) thread and answers before it returns.
// Thread-safety: main (UI) thread only, as DialogService requires.
#pragma once
#ifdef _WIN32

#include "app/platform/dialog_service.hpp"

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

}  // namespace vyre

#endif  // _WIN32
