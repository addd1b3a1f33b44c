// The two entry points the program takes from WebView2Loader.dll, and the count of references
// the program still holds when the process ends.
#include "com_object.hpp"
#include "standin.hpp"

namespace standin {
// Takes over the handler after the exported entry point has passed its checks.
void create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
}

// The scenario's failure is checked before the null check on `done`. A configured failure is
// therefore returned even with no handler. The options pointer is logged only as 1 or 0.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  using namespace standin;
  if (HRESULT failed = Scenario::get().failure("CreateCoreWebView2EnvironmentWithOptions"); FAILED(failed)) {
    return failed;
  }
  if (!done) return E_INVALIDARG;
  log("create-environment " + utf8(user_data_folder ? user_data_folder : L"") + " options " + (options ? "1" : "0"));
  watch_program_dialogs();
  create_environment(done);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  using namespace standin;
  if (!version) return E_POINTER;
  *version = nullptr;
  // With no runtime in the scenario, this returns file-not-found and leaves `*version` null.
  if (Scenario::get().no_runtime()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = engine_text(L"stand-in");
  return S_OK;
}

// At process detach, references still held by others are summed over live objects. Each object
// with a positive count is logged with its kind, followed by the total.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    using namespace standin;
    long total = 0;
    for (Object* object : Object::live()) {
      if (const long held = object->held_by_others(); held > 0) {
        log(std::string("leak ") + object->kind() + " " + std::to_string(held));
        total += held;
      }
    }
    log("end references " + std::to_string(total));
  }
  return TRUE;
}
