// Real drags through DoDragDrop: a drop target window of this test receives them,
// and a timer of this thread moves the mouse, releases the button or presses
// Escape while DoDragDrop runs its loop.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "helpers.h"
#include "dragdrop/clipfiles.h"

namespace {

// The receiver: asks for the data while the mouse hovers (and must get nothing)
// and again at the drop.
struct TestDropTarget : IDropTarget {
  CLIPFORMAT format = CF_HDROP;
  DWORD hoverEffect = DROPEFFECT_MOVE;      // answered while hovering
  DWORD dropEffect = DROPEFFECT_MOVE;       // answered at the drop
  DWORD performedEffect = DROPEFFECT_NONE;  // told to the data object after the drop, when set
  const RecordingCallback* callback = nullptr;

  int hovers = 0;
  bool hoverGotData = false;   // any hover request answered with data
  bool preparedEarly = false;  // a copy was made before the drop
  bool dropped = false;
  std::vector<std::wstring> names;
  std::wstring text;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    return Hover(data, effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return Hover(current, effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    current = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    dropped = true;
    FORMATETC request = FormatOf(format);
    STGMEDIUM medium{};
    if (data->GetData(&request, &medium) == S_OK) {
      if (format == CF_HDROP) {
        names = ReadDropFiles(medium.hGlobal);
      } else if (format == CF_TEXT) {
        // An ANSI receiver reads the system's code page.
        wchar_t wide[256] = L"";
        MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(GlobalLock(medium.hGlobal)), -1, wide, 256);
        GlobalUnlock(medium.hGlobal);
        text = wide;
      } else {
        text = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal));
        GlobalUnlock(medium.hGlobal);
      }
      ReleaseStgMedium(&medium);
    }
    if (performedEffect != DROPEFFECT_NONE) {
      // A receiver that moves the files itself tells the source so.
      FORMATETC told = FormatOf(LSClipFormat(CFSTR_PERFORMEDDROPEFFECT));
      STGMEDIUM value{TYMED_HGLOBAL};
      value.hGlobal = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
      *static_cast<DWORD*>(GlobalLock(value.hGlobal)) = performedEffect;
      GlobalUnlock(value.hGlobal);
      if (data->SetData(&told, &value, TRUE) != S_OK) ReleaseStgMedium(&value);
    }
    *effect = dropEffect;
    current = nullptr;
    return S_OK;
  }

 private:
  HRESULT Hover(IDataObject* data, DWORD* effect) {
    current = data;
    ++hovers;
    if (data) {
      FORMATETC request = FormatOf(format);
      STGMEDIUM medium{};
      if (data->GetData(&request, &medium) == S_OK) {
        hoverGotData = true;
        ReleaseStgMedium(&medium);
      }
    }
    if (callback && !callback->calls.empty()) preparedEarly = true;
    *effect = hoverEffect;
    return S_OK;
  }
  IDataObject* current = nullptr;
};

LRESULT CALLBACK PlainWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, msg, wParam, lParam);
}

HWND MakeWindow(const RECT& rect) {
  static const ATOM atom = [] {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"AmbrelDragTestWindow";
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    return RegisterClassW(&windowClass);
  }();
  return CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(atom), L"", WS_POPUP | WS_VISIBLE, rect.left, rect.top,
                         rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

void SendMouse(DWORD flags, POINT at = {}) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    input.mi.dx = MulDiv(at.x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
    input.mi.dy = MulDiv(at.y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  }
  SendInput(1, &input, sizeof input);
}

// Dispatches this thread's messages until the left button reads as wanted.
bool WaitForButton(bool down) {
  for (int i = 0; i < 200; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if ((GetKeyState(VK_LBUTTON) < 0) == down) return true;
    Sleep(10);
  }
  return false;
}

// What the timer does while DoDragDrop runs: one step per tick.
enum class Ending { Release, Escape };
struct Script {
  POINT over{};
  Ending ending = Ending::Release;
  HWND keyWindow = nullptr;
  int tick = 0;
  bool stuck = false;
};
Script script;

void CALLBACK ScriptTick(HWND, UINT, UINT_PTR, DWORD) {
  switch (script.tick++) {
    case 0:
      SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, script.over);
      break;
    case 1:
      SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, {script.over.x + 5, script.over.y + 5});
      break;
    case 3:
      if (script.ending == Ending::Release) {
        SendMouse(MOUSEEVENTF_LEFTUP);
      } else {
        PostMessageW(script.keyWindow, WM_KEYDOWN, VK_ESCAPE, 0);
      }
      break;
    case 60:  // three seconds without an end: give up
      script.stuck = true;
      PostMessageW(script.keyWindow, WM_KEYDOWN, VK_ESCAPE, 0);
      break;
  }
}

struct RoundTrip : ::testing::Test {
  TestOwner owner;
  RecordingCallback callback;
  TLSDragSrc source{owner.owner, &callback};  // initialises OLE on this thread first
  TestDropTarget target;
  // One pair of windows for the whole program: Wine without a window manager
  // takes seconds to destroy a shown window, so they go with the process.
  static inline HWND sourceWindow = nullptr;
  static inline HWND targetWindow = nullptr;

  static void SetUpTestSuite() {
    sourceWindow = MakeWindow({40, 40, 200, 200});
    targetWindow = MakeWindow({400, 300, 800, 700});
  }
  void SetUp() override {
    ASSERT_NE(sourceWindow, nullptr);
    ASSERT_NE(targetWindow, nullptr);
    ASSERT_EQ(RegisterDragDrop(targetWindow, &target), S_OK);
    target.callback = &callback;
  }
  void TearDown() override { RevokeDragDrop(targetWindow); }

  // Presses the button over the source window and runs drag() with the script.
  int Drag(Ending ending, const std::function<int()>& drag) {
    SetCursorPos(120, 120);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    EXPECT_TRUE(WaitForButton(true)) << "the button press did not arrive";
    script = Script{{600, 500}, ending, sourceWindow};
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, ScriptTick);
    const int result = drag();
    KillTimer(nullptr, timer);
    EXPECT_FALSE(script.stuck) << "the drag did not end by itself";
    if (GetKeyState(VK_LBUTTON) < 0) {
      SendMouse(MOUSEEVENTF_LEFTUP);
      WaitForButton(false);
    }
    return result;
  }
};

TEST_F(RoundTrip, FilesAreMadeOnlyWhenTheReceiverTakesThemAtTheDrop) {
  struct Row {
    const char* what;
    DWORD hoverEffect, dropEffect;
    Ending ending;
    int result;
    bool dropped;
    DWORD performedEffect = DROPEFFECT_NONE;
  };
  const Row rows[] = {
      {"moved", DROPEFFECT_MOVE, DROPEFFECT_MOVE, Ending::Release, LS_DRAG_MOVED, true},
      {"copied instead of moved", DROPEFFECT_MOVE, DROPEFFECT_COPY, Ending::Release, LS_DRAG_NOT_DONE, true},
      {"refused by the receiver", DROPEFFECT_NONE, DROPEFFECT_NONE, Ending::Release, LS_DRAG_NOT_DONE, false},
      {"cancelled with Escape", DROPEFFECT_MOVE, DROPEFFECT_MOVE, Ending::Escape, LS_DRAG_NOT_DONE, false},
      // The shell's own move: no effect answered, the move told to the data object.
      {"moved by the receiver", DROPEFFECT_MOVE, DROPEFFECT_NONE, Ending::Release, LS_DRAG_MOVED, true,
       DROPEFFECT_MOVE},
      {"copied, as the receiver tells", DROPEFFECT_MOVE, DROPEFFECT_NONE, Ending::Release, LS_DRAG_NOT_DONE,
       true, DROPEFFECT_COPY},
  };
  const std::vector<std::wstring> paths = {L"C:\\Box\\TEMPBOX\\DRAG\\b.txt",
                                           L"C:\\Box\\TEMPBOX\\DRAG\\Grüße.txt"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    callback.calls.clear();
    target = TestDropTarget{};
    target.callback = &callback;
    target.hoverEffect = row.hoverEffect;
    target.dropEffect = row.dropEffect;
    target.performedEffect = row.performedEffect;
    source.ClearDragFiles();
    for (size_t i = 0; i < paths.size(); ++i) source.AddDragFile(paths[i], std::to_wstring(i));

    EXPECT_EQ(Drag(row.ending, [&] { return source.DoDragFileList(); }), row.result);
    EXPECT_GT(target.hovers, 0) << "the mouse never reached the receiver";
    EXPECT_FALSE(target.hoverGotData);
    EXPECT_FALSE(target.preparedEarly);
    EXPECT_EQ(target.dropped, row.dropped);
    EXPECT_EQ(target.names, row.dropped ? paths : std::vector<std::wstring>{});
    EXPECT_EQ(callback.calls.size(), row.dropped ? paths.size() : 0u);
    EXPECT_FALSE(source.GetDropAccepted());  // ready for the next drag
    EXPECT_FALSE(source.GetPrepared());
  }
}

TEST_F(RoundTrip, TextReachesReceiversOfWideAndOfAnsiText) {
  struct Row {
    CLIPFORMAT format;
    std::wstring text;
  } const rows[] = {
      {CF_UNICODETEXT, L"Grüße Ω"}, {CF_TEXT, L"Grüße Ärger"},  // what an ANSI code page holds
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    target = TestDropTarget{};
    target.format = row.format;
    EXPECT_EQ(Drag(Ending::Release, [&] { return source.DoDragText(row.text); }), LS_DRAG_MOVED);
    EXPECT_TRUE(target.dropped);
    EXPECT_EQ(target.text, row.text);
  }
}

}  // namespace
