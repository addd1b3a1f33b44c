// The Windows shell's main-thread queue: a message-only window of the creating thread receives
// one posted message per wake and drains the queue. A window rather than a thread message, so a
// modal loop (a message box, a file dialog) drains it too, also one that a queue task runs.
#include <windows.h>

#include "app/shell/main_thread_queue.hpp"

namespace vyre {
namespace {

constexpr UINT WM_DRAIN = WM_APP + 1;
constexpr wchar_t QUEUE_WINDOW_CLASS[] = L"VyrestoneMainThreadQueue";

class Win32MainThreadQueue final : public MainThreadQueue {
 public:
  explicit Win32MainThreadQueue(HWND window) : window_(window) {}
  ~Win32MainThreadQueue() override {
    // A drain message still on its way then finds no queue. Destroying fails when the last
    // owner lets go on another thread; the window then ends with the thread.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DRAIN) {
      // Set before the window is shown any message; the queue lives as long as its window.
      if (auto* self = reinterpret_cast<Win32MainThreadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        self->drain();
      }
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

 protected:
  void schedule_drain() override {
    // A queue that outlived its window (the process is ending) drops what comes later.
    PostMessageW(window_, WM_DRAIN, 0, 0);
  }

 private:
  HWND window_;
};

}  // namespace

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Win32MainThreadQueue::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = QUEUE_WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  HWND window = CreateWindowExW(0, QUEUE_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  if (!window) return nullptr;
  auto queue = std::make_shared<Win32MainThreadQueue>(window);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
  return queue;
}

}  // namespace vyre
