// The main window's part in files dropped on it: the paths the engine's own drop hands over
// with the page's message, and the window's drop target taking the engine's place on its
// windows, so that a drag of files enters with its paths.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/win32_text.hpp"
#include "app/shell/win32/engine_text.hpp"
#include "app/shell/win32/shell_window.hpp"

namespace vyre::win32 {
namespace {

constexpr std::string_view DRAG_DROP_EVENT = "vyre://drag-drop";

// The target OLE holds registered on `window` for this process, if any.
IDropTarget* registered_target(HWND window) {
  return static_cast<IDropTarget*>(GetPropW(window, L"OleDropTargetInterface"));
}

}  // namespace

void ShellWindow::receive_drop(ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::string> paths;
  auto with_objects = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::share(args)
                          .query<ICoreWebView2WebMessageReceivedEventArgs2>(
                              IID_ICoreWebView2WebMessageReceivedEventArgs2);
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  UINT32 count = 0;
  if (with_objects && SUCCEEDED(with_objects->get_AdditionalObjects(objects.put())) && objects &&
      SUCCEEDED(objects->get_Count(&count))) {
    for (UINT32 i = 0; i < count; ++i) {
      ComPtr<IUnknown> object;
      if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
      auto file = object.query<ICoreWebView2File>(IID_ICoreWebView2File);
      EngineText path;
      if (file && SUCCEEDED(file->get_Path(path.put())) && !path.view().empty()) {
        paths.push_back(narrow(path.view()));
      }
    }
  }
  emit_to_page(DRAG_DROP_EVENT, {{"type", "drop"}, {"paths", paths}});
}

void ShellWindow::take_external_drops() {
  // Older runtimes keep the engine's own drop, which the page hands over.
  if (!controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) return;
  // Where no window of the engine is under the pointer.
  if (!holds_drop_target(window_)) {
    auto target = FileDropTarget::create(window_, drop_report());
    if (SUCCEEDED(RegisterDragDrop(window_, target.get()))) keep_drop_target(window_, std::move(target));
  }
  // OLE hands a drag to the innermost window under the pointer that has a target, which is the
  // engine's: it makes its windows here as children of ours and registers its target on them.
  // Ours takes its place only where the engine's can be kept to hand it every drag that carries
  // no files: OLE keeps a target registered in this process in the window's property
  // "OleDropTargetInterface", and only a target of this thread may be called directly. Should
  // ours not register, the engine's is put back. Windows of other processes are OLE's to
  // refuse and are left alone. A window where ours was taken and the engine has since put its
  // own back is taken again: what the window holds decides, not what was taken before.
  EnumChildWindows(
      window_,
      [](HWND child, LPARAM self) -> BOOL {
        auto* shell = reinterpret_cast<ShellWindow*>(self);
        DWORD process = 0;
        const DWORD thread = GetWindowThreadProcessId(child, &process);
        if (process != GetCurrentProcessId() || thread != GetCurrentThreadId() || shell->holds_drop_target(child)) {
          return TRUE;
        }
        auto engine = ComPtr<IDropTarget>::share(registered_target(child));
        if (!engine || FAILED(RevokeDragDrop(child))) return TRUE;
        auto ours = FileDropTarget::create(shell->window_, shell->drop_report(), engine);
        if (SUCCEEDED(RegisterDragDrop(child, ours.get()))) {
          shell->keep_drop_target(child, std::move(ours));
        } else {
          RegisterDragDrop(child, engine.get());
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
}

FileDropTarget::Report ShellWindow::drop_report() {
  return [this](const nlohmann::json& payload) { emit_to_page(DRAG_DROP_EVENT, payload); };
}

bool ShellWindow::holds_drop_target(HWND window) const {
  IDropTarget* registered = registered_target(window);
  return registered && std::ranges::any_of(drop_windows_, [&](const TakenDrops& taken) {
           return taken.window == window && static_cast<IDropTarget*>(taken.target.get()) == registered;
         });
}

void ShellWindow::keep_drop_target(HWND window, ComPtr<FileDropTarget> target) {
  // One taken there before and since replaced says no more and lets go of the engine's old one.
  std::erase_if(drop_windows_, [window](TakenDrops& taken) {
    if (taken.window != window) return false;
    taken.target->detach();
    return true;
  });
  drop_windows_.push_back({window, std::move(target)});
}

void ShellWindow::release_external_drops() {
  // Only a registration of ours is revoked: where the window is gone, or another target has
  // taken the place of ours (the engine's own again), nothing of ours is left there. A drag
  // under way may still hold a target: it says no more and lets go of the engine's.
  for (auto& taken : std::exchange(drop_windows_, {})) {
    if (IsWindow(taken.window) && registered_target(taken.window) == static_cast<IDropTarget*>(taken.target.get())) {
      RevokeDragDrop(taken.window);
    }
    taken.target->detach();
  }
  drops_taken_after_navigation_ = false;
}

}  // namespace vyre::win32
