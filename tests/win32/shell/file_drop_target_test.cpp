/*
 * Tests FileDropTarget, the window's IDropTarget, by calling DragEnter, DragOver, DragLeave and
 * Drop directly in the order OLE would, with no real drag. DraggedData stands in for another
 * program's data: it offers CF_HDROP built by test::dropped_file_list, or no CF_HDROP at all.
 * EngineTarget records each call handed on to it as a string and answers with a fixed effect.
 * Reported collects the JSON payloads the target reports. Each test checks the effects, the
 * payloads, the forwarded calls, and that every reference count ends back at 1; the last test
 * checks dropped_paths on its own.
 */
#include "app/shell/win32/file_drop_target.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "dropped_file_list.hpp"

namespace vyre::win32 {
namespace {

// A drag's data as another program offers it: CF_HDROP with the given paths (or no CF_HDROP at
// all), counting its references so a test sees the target keep none.
class DraggedData final : public IDataObject {
 public:
  // With offers_files false, QueryGetData refuses every format, as a text-only drag would; empty
  // paths with offers_files true is a CF_HDROP that names no file.
  explicit DraggedData(std::vector<std::wstring> paths, bool offers_files = true)
      : paths_(std::move(paths)), offers_files_(offers_files) {}

  // The count starts at 1 for the test's own reference, so a final value of 1 means the target
  // released every reference it took.
  ULONG references() const { return refs_; }

  // Answers only IUnknown and IDataObject, and adds a reference for each successful answer so the
  // caller's Release keeps the count balanced.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

  // Checks through QueryGetData first, so GetData refuses exactly the formats QueryGetData
  // refuses, with the same code.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    if (HRESULT offered = QueryGetData(format); offered != S_OK) return offered;
    return test::dropped_file_list(paths_, medium);
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    // tymed is a bit set, so a request such as TYMED_HGLOBAL | TYMED_ISTREAM is still accepted.
    const bool files = offers_files_ && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL);
    return files ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::vector<std::wstring> paths_;
  bool offers_files_;
  // The test owns the first reference; Release only counts down and never frees the object.
  ULONG refs_ = 1;
};

// A window at a known place, so its client area starts there: message-only, since these tests
// run without a display.
class TestWindow {
 public:
  // Several tests build a window, so RegisterClassW fails after the first time; CreateWindowExW
  // still finds the class registered earlier by name.
  TestWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VyreDropTargetTestWindow";
    RegisterClassW(&window_class);
    // The window is placed at 100,200, so a screen point of 150,260 is 50,60 in its client area,
    // as the first test expects.
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 100, 200, 400, 300, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
  }
  ~TestWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// Equals 1 | 2 | 4 = 7, which is the "allowed 7" in the engine's recorded calls.
constexpr DWORD ANY_EFFECT = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

// report() captures this, so the Reported must outlive any target that can still call it.
struct Reported {
  std::vector<nlohmann::json> payloads;
  FileDropTarget::Report report() {
    return [this](const nlohmann::json& payload) { payloads.push_back(payload); };
  }
};

// TWO_PATHS holds the same paths as the UTF-8 JSON strings the payloads must carry; the second
// path checks that accented letters, CJK text and a character outside the BMP survive the
// conversion.
const std::vector<std::wstring> TWO_FILES = {L"C:\\vyre-drop\\a.txt", L"C:\\vyre-drop\\Ünïcødé 文件 😀.pdf"};
const nlohmann::json TWO_PATHS = {"C:\\vyre-drop\\a.txt", "C:\\vyre-drop\\Ünïcødé 文件 😀.pdf"};

TEST(FileDropTarget, ReportsADragOfFilesAsEnterOverThenLeaveOrDropWithThePaths) {
  TestWindow window;
  ASSERT_NE(window.get(), nullptr);
  Reported reported;
  auto target = FileDropTarget::create(window.get(), reported.report());
  DraggedData data(TWO_FILES);

  // The target overwrites *effect, so each call starts again from the effects the source allows.
  DWORD effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = ANY_EFFECT;
  // 150 − 100 = 50 and 260 − 200 = 60 give the "over" position; enter, leave and drop payloads
  // carry no position.
  ASSERT_EQ(target->DragOver(MK_LBUTTON, POINTL{150, 260}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  ASSERT_EQ(target->DragLeave(), S_OK);

  effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, POINTL{120, 220}, &effect), S_OK);
  effect = ANY_EFFECT;
  ASSERT_EQ(target->Drop(&data, 0, POINTL{130, 230}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));

  // The position is the client area's, in logical pixels (the test runs at 96 DPI).
  const std::vector<nlohmann::json> expected = {
      {{"type", "enter"}, {"paths", TWO_PATHS}},
      {{"type", "over"}, {"position", {{"x", 50.0}, {"y", 60.0}}}},
      {{"type", "leave"}},
      {{"type", "enter"}, {"paths", TWO_PATHS}},
      {{"type", "drop"}, {"paths", TWO_PATHS}},
  };
  EXPECT_EQ(reported.payloads, expected);
  // Back at 1: the target kept no reference to the dragged data after the drop.
  EXPECT_EQ(data.references(), 1u);
  // The test's reference is the only one.
  EXPECT_EQ(target->AddRef(), 2u);
  EXPECT_EQ(target->Release(), 1u);
}

// The engine's own target, as the window's target hands drags over to it: each call with its
// arguments, answered with the engine's own effect.
class EngineTarget final : public IDropTarget {
 public:
  // answer is the effect written back for every enter, over and drop.
  explicit EngineTarget(DWORD answer) : answer_(answer) {}

  // One string per call, in the order the calls arrived.
  std::vector<std::string> calls;
  ULONG references() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    return answer("enter", data, keys, point, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override {
    return answer("over", nullptr, keys, point, effect);
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    calls.push_back("leave");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    return answer("drop", data, keys, point, effect);
  }

 private:
  // For example, DragOver with MK_LBUTTON | MK_SHIFT (1 | 4 = 5) at 150,260, allowing COPY | MOVE
  // (3), is recorded as "over keys 5 at 150,260 allowed 3"; DragOver passes no data, so " data" is
  // left out.
  HRESULT answer(const char* call, IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
    calls.push_back(std::string(call) + (data ? " data" : "") + " keys " + std::to_string(keys) + " at " +
                    std::to_string(point.x) + "," + std::to_string(point.y) + " allowed " + std::to_string(*effect));
    *effect = answer_;
    return S_OK;
  }
  DWORD answer_;
  ULONG refs_ = 1;
};

TEST(FileDropTarget, HandsEveryDragWithoutFilesWholeToTheEnginesTargetAndSaysNothingOfIt) {
  TestWindow window;
  Reported reported;
  EngineTarget engine(DROPEFFECT_MOVE);
  // The engine's count is checked against 1 after detach, so the target must give back any
  // reference it holds.
  auto target = FileDropTarget::create(window.get(), reported.report(), ComPtr<IDropTarget>::share(&engine));
  DraggedData text({}, /*offers_files=*/false);
  // The same drag is run twice, ending once in DragLeave and once in Drop.
  for (bool dropped : {false, true}) {
    DWORD effect = ANY_EFFECT;
    ASSERT_EQ(target->DragEnter(&text, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->DragOver(MK_LBUTTON | MK_SHIFT, POINTL{150, 260}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    effect = DROPEFFECT_MOVE;
    // The Drop is offered only MOVE (2), which becomes "allowed 2" in the recorded call.
    ASSERT_EQ(dropped ? target->Drop(&text, 0, POINTL{160, 270}, &effect) : target->DragLeave(), S_OK);
    if (dropped) {
      EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    }
  }
  const std::vector<std::string> expected = {
      "enter data keys 1 at 110,210 allowed 7", "over keys 5 at 150,260 allowed 3", "leave",
      "enter data keys 1 at 110,210 allowed 7", "over keys 5 at 150,260 allowed 3", "drop data keys 0 at 160,270 allowed 2",
  };
  EXPECT_EQ(engine.calls, expected);
  // gtest streams the message only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(reported.payloads.empty()) << reported.payloads.front().dump();
  EXPECT_EQ(text.references(), 1u);

  // Drags of files stay the window's: taken, or refused when they may not be copied.
  engine.calls.clear();
  DraggedData files(TWO_FILES);
  DWORD effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&files, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // effect still holds COPY, the value DragEnter left in it.
  ASSERT_EQ(target->Drop(&files, 0, POINTL{110, 210}, &effect), S_OK);
  // Files that may only be moved are refused, because the target accepts only a copy.
  effect = DROPEFFECT_MOVE;
  ASSERT_EQ(target->DragEnter(&files, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  ASSERT_EQ(target->DragLeave(), S_OK);
  EXPECT_TRUE(engine.calls.empty()) << engine.calls.front();
  // Two payloads, the enter and the drop of the first drag; the refused enter and its leave report
  // nothing.
  EXPECT_EQ(reported.payloads.size(), 2u);

  // Once detached it lets go of the engine's target, and a drag without files is refused.
  target->detach();
  // Back at 1: detach released the target's reference to the engine.
  EXPECT_EQ(engine.references(), 1u);
  effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&text, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_TRUE(engine.calls.empty());
}

TEST(FileDropTarget, WithoutTheEnginesTargetRefusesDragsItCannotTakeAndSaysNothingOfThem) {
  struct Case {
    const char* name;
    DraggedData data;
    DWORD allowed;
  };
  // Covers text only, files offered for moving only, and a CF_HDROP that names no file, each
  // refused on enter, over and drop alike.
  Case cases[] = {
      {"no files (text only)", DraggedData({}, /*offers_files=*/false), ANY_EFFECT},
      {"files that may only be moved", DraggedData(TWO_FILES), DROPEFFECT_MOVE},
      {"a list that names no file", DraggedData({}), ANY_EFFECT},
  };
  TestWindow window;
  // One window serves every case, but each case gets its own target and Reported, so payloads
  // never carry over between cases.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reported reported;
    auto target = FileDropTarget::create(window.get(), reported.report());
    for (bool dropped : {false, true}) {
      DWORD effect = c.allowed;
      EXPECT_EQ(target->DragEnter(&c.data, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
      EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
      effect = c.allowed;
      EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{150, 260}, &effect), S_OK);
      EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
      effect = c.allowed;
      EXPECT_EQ(dropped ? target->Drop(&c.data, 0, POINTL{150, 260}, &effect) : target->DragLeave(), S_OK);
      if (dropped) {
        EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
      }
    }
    EXPECT_TRUE(reported.payloads.empty()) << reported.payloads.front().dump();
    EXPECT_EQ(c.data.references(), 1u);
  }
}

// The web view goes in the middle of a drag. A drag handed to the engine's target leaves it
// first, so that target gives back the drag's data; whatever OLE still calls afterwards, and
// any drag that comes later, is refused and reported nowhere, also a drag of files, which
// nothing would import any more. A list that names no file is never handed to the engine.
TEST(FileDropTarget, DetachedInTheMiddleOfADragLeavesTheEnginesTargetAndRefusesFromThenOn) {
  TestWindow window;
  Reported reported;
  EngineTarget engine(DROPEFFECT_COPY);
  auto target = FileDropTarget::create(window.get(), reported.report(), ComPtr<IDropTarget>::share(&engine));
  // A CF_HDROP that names no file is refused and, unlike a drag without files, never handed to the
  // engine.
  DraggedData none({});
  DWORD effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&none, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  ASSERT_EQ(target->DragLeave(), S_OK);
  EXPECT_TRUE(engine.calls.empty()) << engine.calls.front();

  DraggedData text({}, /*offers_files=*/false);
  effect = ANY_EFFECT;
  ASSERT_EQ(target->DragEnter(&text, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // Detaching during a drag the engine has taken sends it a DragLeave, recorded below.
  target->detach();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"enter data keys 1 at 110,210 allowed 7", "leave"}));
  EXPECT_EQ(engine.references(), 1u);
  effect = ANY_EFFECT;
  ASSERT_EQ(target->DragOver(MK_LBUTTON, POINTL{150, 260}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = ANY_EFFECT;
  ASSERT_EQ(target->Drop(&text, 0, POINTL{150, 260}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // Still 2: nothing after detach reached the engine.
  EXPECT_EQ(engine.calls.size(), 2u);

  // A drag of files under way when the target is detached, and one that comes after.
  Reported files_reported;
  // This target has no engine target, so it handles only drags of files.
  auto files_target = FileDropTarget::create(window.get(), files_reported.report());
  DraggedData files(TWO_FILES);
  effect = ANY_EFFECT;
  ASSERT_EQ(files_target->DragEnter(&files, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
  files_target->detach();
  for (bool dropped : {false, true}) {
    effect = ANY_EFFECT;
    ASSERT_EQ(files_target->DragOver(MK_LBUTTON, POINTL{150, 260}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = ANY_EFFECT;
    ASSERT_EQ(dropped ? files_target->Drop(&files, 0, POINTL{150, 260}, &effect) : files_target->DragLeave(), S_OK);
    if (dropped) {
      EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    }
    effect = ANY_EFFECT;
    ASSERT_EQ(files_target->DragEnter(&files, MK_LBUTTON, POINTL{110, 210}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  }
  // Only the enter made before detach was reported.
  EXPECT_EQ(files_reported.payloads, (std::vector<nlohmann::json>{{{"type", "enter"}, {"paths", TWO_PATHS}}}));
  for (const auto* data : {&none, &text, &files}) EXPECT_EQ(data->references(), 1u);
}

// dropped_paths gives every path, an empty list for a CF_HDROP that names none, and nullopt when
// there is no data object.
TEST(FileDropTarget, ReadsEveryPathOfCfHdropAndNoneOfAnEmptyOne) {
  DraggedData files(TWO_FILES);
  EXPECT_EQ(dropped_paths(&files), std::optional(TWO_PATHS.get<std::vector<std::string>>()));
  DraggedData empty({});
  EXPECT_EQ(dropped_paths(&empty), std::optional(std::vector<std::string>{}));
  EXPECT_EQ(dropped_paths(nullptr), std::nullopt);
  for (const auto* data : {&files, &empty}) EXPECT_EQ(data->references(), 1u);
}

}  // namespace
}  // namespace vyre::win32
