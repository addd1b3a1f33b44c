/*
 * Shows the Windows file pickers and message boxes. Each picker call sets up COM for its own span
 * with ComScope, creates the dialog, configures it through configure_file_dialog, and shows it
 * modally over owner_. It then turns the chosen shell items into UTF-8 paths and calls done once
 * before returning. Because `com` is declared before every ComPtr, it is destroyed after them, so
 * all interfaces are released before COM is torn down.
 */
#ifdef _WIN32
#include "app/platform/common_dialog_service_win32.hpp"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <filesystem>

#include "app/platform/win32_text.hpp"

namespace vyre {
namespace fs = std::filesystem;
namespace {

// Holds one COM reference that is filled through out() and released on destruction; it never calls
// AddRef itself.
template <class T>
class ComPtr {
 public:
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  T** out() { return &ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

class ComScope {
 public:
  // S_FALSE (already initialised on this thread) also counts as SUCCEEDED, so the destructor
  // balances it. A mode clash fails, and then the destructor skips CoUninitialize.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::optional<std::string> item_path(IShellItem* item) {
  PWSTR raw = nullptr;
  // Items with no file-system path, such as virtual shell locations, give nothing, so the caller
  // drops them.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw)) || !raw) return std::nullopt;
  std::string path = win32::narrow(raw);
  CoTaskMemFree(raw);
  return path;
}

// Title, filters and the proposed folder or name, common to both pickers.
void apply_options(IFileDialog* dialog, const FileDialogOptions& options, bool saving) {
  if (options.title) dialog->SetTitle(win32::widen(*options.title).c_str());
  // The filter specs must stay alive until the dialog has taken them.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  // Example: a filter with extensions {"vyre", "*"} becomes "*.vyre;*.*", and one with no
  // extensions becomes "*.*".
  for (const auto& filter : options.filters) {
    std::wstring pattern;
    for (const auto& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L";";
      pattern += extension == "*" ? L"*.*" : L"*." + win32::widen(extension);
    }
    names.push_back(win32::widen(filter.name));
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  // Folder pickers get no file types.
  if (!specs.empty() && !options.directory) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

  if (!options.default_path || options.default_path->empty()) return;
  const fs::path path{win32::widen(*options.default_path)};
  std::error_code ec;
  fs::path folder;
  // A path that does not exist, or whose check errors, is treated as folder plus file name:
  // "C:\docs\a.vyre" proposes folder "C:\docs" and name "a.vyre".
  if (fs::is_directory(path, ec)) {
    folder = path;
  } else {
    folder = path.parent_path();
    // When opening, a path ending in a separator has an empty file name, so no name is set. When
    // saving, the name is always set.
    if (saving || !path.filename().empty()) dialog->SetFileName(path.filename().c_str());
  }
  if (!folder.empty()) {
    ComPtr<IShellItem> item;
    // If the folder cannot be parsed, the dialog keeps its own starting folder.
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(item.out())))) {
      dialog->SetFolder(item.get());
    }
  }
}

}  // namespace

void configure_file_dialog(IFileDialog* dialog, const FileDialogOptions& options, bool saving) {
  FILEOPENDIALOGOPTIONS flags = 0;
  // The dialog's current flags are read first so the system defaults stay and only these are
  // added.
  dialog->GetOptions(&flags);
  // What the user picks never reaches the Recent Items folder or the jump lists: the vault is
  // meant to keep those names to itself.
  flags |= FOS_FORCEFILESYSTEM | FOS_DONTADDTORECENT;
  if (saving) {
    flags |= FOS_OVERWRITEPROMPT;
  } else {
    flags |= FOS_PATHMUSTEXIST;
    if (options.directory) flags |= FOS_PICKFOLDERS;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    if (!options.directory) flags |= FOS_FILEMUSTEXIST;
  }
  dialog->SetOptions(flags);
  apply_options(dialog, options, saving);
}

void CommonDialogService::open(const FileDialogOptions& options, std::function<void(DialogPaths)> done) {
  ComScope com;
  DialogPaths paths;
  ComPtr<IFileOpenDialog> dialog;
  // A failure anywhere, including a cancelled Show (which returns a failing HRESULT), leaves
  // `paths` empty.
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) {
    configure_file_dialog(dialog.get(), options, false);
    if (SUCCEEDED(dialog->Show(static_cast<HWND>(owner_)))) {
      ComPtr<IShellItemArray> results;
      if (SUCCEEDED(dialog->GetResults(results.out()))) {
        DWORD count = 0;
        // If GetCount fails, count stays 0 and no paths are gathered.
        results->GetCount(&count);
        for (DWORD i = 0; i < count; ++i) {
          ComPtr<IShellItem> item;
          if (SUCCEEDED(results->GetItemAt(i, item.out()))) {
            // Items without a file-system path are skipped, so `paths` can hold fewer entries than
            // were selected.
            if (auto path = item_path(item.get())) paths.push_back(std::move(*path));
          }
        }
      }
    }
  }
  done(std::move(paths));
}

void CommonDialogService::save(const FileDialogOptions& options,
                               std::function<void(std::optional<std::string>)> done) {
  ComScope com;
  std::optional<std::string> chosen;
  ComPtr<IFileSaveDialog> dialog;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) {
    configure_file_dialog(dialog.get(), options, true);
    if (SUCCEEDED(dialog->Show(static_cast<HWND>(owner_)))) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(dialog->GetResult(item.out()))) chosen = item_path(item.get());
    }
  }
  done(std::move(chosen));
}

void CommonDialogService::message(const MessageDialogOptions& options, std::function<void(bool)> done) {
  // Only the presence of cancel_label matters; neither label's text is passed to the box.
  UINT type = options.cancel_label ? MB_OKCANCEL : MB_OK;
  switch (options.kind) {
    case MessageKind::Info: type |= MB_ICONINFORMATION; break;
    case MessageKind::Warning: type |= MB_ICONWARNING; break;
    case MessageKind::Error: type |= MB_ICONERROR; break;
  }
  const std::wstring text = win32::widen(options.message);
  const std::wstring title = win32::widen(options.title.value_or(""));
  const int answer = MessageBoxW(static_cast<HWND>(owner_), text.c_str(), title.c_str(), type | MB_TASKMODAL);
  // An OK-only box reports IDOK even when closed, so done receives true. An OK/Cancel box closed
  // with Esc reports IDCANCEL.
  done(answer == IDOK);
}

}  // namespace vyre
#endif  // _WIN32
