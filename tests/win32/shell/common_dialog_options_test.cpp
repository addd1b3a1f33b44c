// The Windows pickers as the dialog service sets them up for each of the program's file
// dialogs, read back from the system's own dialog objects before they are shown.
#include "app/platform/common_dialog_service_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <string>

namespace vyre {
namespace {

// Holds a single-threaded apartment for the test's thread; CoUninitialize runs only when
// CoInitializeEx succeeded, since each successful call needs one matching uninitialize while a
// failed one needs none.
struct ComApartment {
  ComApartment() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  HRESULT result;
};

// The options a picker of the given kind has once configured.
FILEOPENDIALOGOPTIONS configured_options(const FileDialogOptions& options, bool saving) {
  IFileDialog* dialog = nullptr;
  // Creates the system's own save or open dialog in process, so the flags read back are those
  // configure_file_dialog left on a real dialog object.
  const HRESULT made =
      CoCreateInstance(saving ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                       CLSCTX_INPROC_SERVER, IID_IFileDialog, reinterpret_cast<void**>(&dialog));
  EXPECT_TRUE(SUCCEEDED(made) && dialog) << std::hex << made;
  // On failure it returns no flags, so the case's flag checks fail too instead of reading through
  // a null pointer.
  if (!dialog) return 0;
  configure_file_dialog(dialog, options, saving);
  FILEOPENDIALOGOPTIONS flags = 0;
  EXPECT_TRUE(SUCCEEDED(dialog->GetOptions(&flags)));
  // Releases the only reference taken here; the dialog is never shown.
  dialog->Release();
  return flags;
}

TEST(CommonDialogOptions, NoDialogAddsWhatIsChosenToRecentItems) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result));
  struct Case {
    const char* dialog;
    FileDialogOptions options;
    bool saving;
  };
  const Case cases[] = {
      {"import files", {.title = std::string("选择要加密存入的文件"), .multiple = true}, false},
      {"import a folder", {.title = std::string("选择要加密存入的文件夹"), .multiple = true, .directory = true}, false},
      {"choose a keyfile", {.title = std::string("选择钥匙文件")}, false},
      {"export", {.title = std::string("导出到文件夹"), .directory = true}, false},
      {"create a vault", {.title = std::string("选择保险库位置"), .default_path = std::string("我的保险库.vyre"),
                          .filters = {{"Vyrestone 保险库", {"vyre"}}}}, true},
      {"save the audit copy", {.default_path = std::string("vyrestone-audit.jsonl")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    const FILEOPENDIALOGOPTIONS flags = configured_options(c.options, c.saving);
    EXPECT_TRUE(flags & FOS_DONTADDTORECENT);
    EXPECT_TRUE(flags & FOS_FORCEFILESYSTEM);
    // Folder picking and multiple selection must follow the options exactly, and the overwrite
    // prompt is set for save dialogs only; for example, the export case expects folder picking
    // with neither multiple selection nor a prompt.
    EXPECT_EQ((flags & FOS_PICKFOLDERS) != 0, c.options.directory);
    EXPECT_EQ((flags & FOS_ALLOWMULTISELECT) != 0, c.options.multiple);
    EXPECT_EQ((flags & FOS_OVERWRITEPROMPT) != 0, c.saving);
  }
}

}  // namespace
}  // namespace vyre
