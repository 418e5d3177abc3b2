/*
 * Implements the shell's context-menu handler: Initialize fills selection_ from the dropped file
 * list or from the clicked folder's background, and QueryContextMenu asks ItemsFor which items
 * fit, inserts them as one submenu and records them in shown_. InvokeCommand and GetCommandString
 * map the shell's offset or verb back through shown_, so it must stay as built until the next
 * QueryContextMenu or Initialize. Menu bitmaps live in icons_ for the object's lifetime, and each
 * object counts as live for ServerIdle from construction to destruction.
 */
#include "context_menu.h"

#include <shellapi.h>

#include <string>

#include "invoke.h"
#include "dlgload/dyn.h"
#include "handles/handle.h"
#include "ls/strings.h"
#include "server.h"

namespace ambrelshell {
namespace {

constexpr int kIconSize = 16;

// The files and folders of a CF_HDROP data object.
bool ReadDrop(IDataObject* data, TShellSelection* selection) {
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return false;
  bool ok = false;
  if (const TLSGlobalLock lock(medium.hGlobal); lock.data()) {
    const auto drop = static_cast<HDROP>(medium.hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // With a null buffer the call returns the name's length without its terminator; a zero
      // length skips the entry.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      if (path.empty()) continue;
      // The buffer size counts the terminator, which std::wstring keeps room for; the string is
      // then trimmed to what was copied.
      path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1)));
      const DWORD attributes = GetFileAttributesW(path.c_str());
      // One entry per path keeps folders parallel to paths; unreadable attributes count as a file.
      selection->folders.push_back(attributes != INVALID_FILE_ATTRIBUTES &&
                                   (attributes & FILE_ATTRIBUTE_DIRECTORY));
      selection->paths.push_back(std::move(path));
    }
    ok = !selection->paths.empty();
  }
  // The lock has already left its if-scope here, so the memory is unlocked before the medium is
  // released.
  ReleaseStgMedium(&medium);
  return ok;
}

// Copies text into the shell's buffer of chars characters (wide or ANSI).
HRESULT CopyText(const std::wstring& text, bool wide, CHAR* name, UINT chars) {
  if (!name || chars == 0) return E_INVALIDARG;
  if (wide) {
    lstrcpynW(reinterpret_cast<wchar_t*>(name), text.c_str(), static_cast<int>(chars));
    return S_OK;
  }
  const int written =
      WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, name, static_cast<int>(chars), nullptr, nullptr);
  // WideCharToMultiByte returns 0 when the text does not fit; the last byte is then set so the
  // shell still gets a terminated string.
  if (written == 0) name[chars - 1] = '\0';
  return S_OK;
}

}  // namespace

TAmbrelMenu::TAmbrelMenu() { ServerAddRef(); }
TAmbrelMenu::~TAmbrelMenu() { ServerRelease(); }

STDMETHODIMP TAmbrelMenu::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IShellExtInit) {
    *object = static_cast<IShellExtInit*>(this);
  } else if (iid == IID_IContextMenu) {
    *object = static_cast<IContextMenu*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TAmbrelMenu::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) TAmbrelMenu::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP TAmbrelMenu::Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY) {
  return Guarded([&]() -> HRESULT {
    // Both are cleared first, so a repeated Initialize never keeps items from an earlier
    // selection.
    selection_ = {};
    shown_.clear();
    if (data) return ReadDrop(data, &selection_) ? S_OK : E_INVALIDARG;
    // No selection: the background of the folder that was clicked.
    wchar_t path[MAX_PATH] = {};
    if (!folder || !SHGetPathFromIDListW(folder, path) || !path[0]) return E_INVALIDARG;
    selection_.paths.push_back(path);
    selection_.folders.push_back(true);
    selection_.background = true;
    return S_OK;
  });
}

HBITMAP TAmbrelMenu::Icon(int id) {
  const TLSLibrary skin(LoadLibraryExW((LSProgramFolder() + L"\\KVRPSkin.dll").c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!skin) return nullptr;
  const auto icon = static_cast<HICON>(
      LoadImageW(skin.get(), MAKEINTRESOURCEW(id), IMAGE_ICON, kIconSize, kIconSize, LR_DEFAULTCOLOR));
  if (!icon) return nullptr;
  // A top-down 32-bit bitmap with the icon's alpha, as menus draw it.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kIconSize, -kIconSize, 1, 32, BI_RGB};
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  // Stored in icons_ before drawing, so the handle given to the menu stays valid while this object
  // lives.
  TLSImage& image = icons_.emplace_back(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (image) {
    const HDC dc = CreateCompatibleDC(screen);
    const HGDIOBJ old = SelectObject(dc, image.get());
    DrawIconEx(dc, 0, 0, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  ReleaseDC(nullptr, screen);
  DestroyIcon(icon);
  if (!image) icons_.pop_back();
  return icons_.empty() || !icons_.back() ? nullptr : icons_.back().get();
}

STDMETHODIMP TAmbrelMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) {
  return Guarded([&]() -> HRESULT {
    shown_.clear();
    // A default-only request adds nothing and reports zero IDs used.
    if (flags & CMF_DEFAULTONLY) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    std::vector<const TShellItem*> items =
        ItemsFor(selection_, KVRReadShellMenu(nullptr), IsClipboardFormatAvailable(CF_HDROP) != FALSE);
    if (lastId < firstId) items.clear();
    // The shell grants IDs firstId to lastId: with 100 and 102 only three exist, so five fitting
    // items become three.
    if (items.size() > lastId - firstId + 1) items.resize(lastId - firstId + 1);
    if (items.empty()) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);

    const HMENU submenu = CreatePopupMenu();
    if (!submenu) return HRESULT_FROM_WIN32(GetLastError());
    for (UINT i = 0; i < items.size(); ++i) {
      std::wstring text = XLS(nullptr, items[i]->text);
      MENUITEMINFOW item{sizeof item};
      item.fMask = MIIM_ID | MIIM_STRING | MIIM_BITMAP;
      // An item's ID minus firstId is its index in items, later in shown_: the offset the other
      // methods receive.
      item.wID = firstId + i;
      item.dwTypeData = text.data();
      item.hbmpItem = Icon(items[i]->icon);
      InsertMenuItemW(submenu, i, TRUE, &item);
    }
    std::wstring title = XLS_TXT_BZN_AMBREL(nullptr);
    MENUITEMINFOW entry{sizeof entry};
    entry.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
    entry.hSubMenu = submenu;
    entry.dwTypeData = title.data();
    entry.hbmpItem = Icon(kSubmenuIcon);
    // If the submenu cannot be attached it is destroyed here, and shown_ stays empty, so no offset
    // resolves.
    if (!InsertMenuItemW(menu, index, TRUE, &entry)) {
      const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
      DestroyMenu(submenu);
      return failure;
    }
    shown_ = std::move(items);
    // The code part is the number of IDs used: three items occupy offsets 0 to 2 and return 3.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(shown_.size()));
  });
}

const TShellItem* TAmbrelMenu::ItemOf(const CMINVOKECOMMANDINFO& info) const {
  const auto& extended = reinterpret_cast<const CMINVOKECOMMANDINFOEX&>(info);
  // The wide verb is read only from an extended structure flagged as Unicode; otherwise the ANSI
  // field is used.
  const bool unicode = info.cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && (info.fMask & CMIC_MASK_UNICODE);
  if (unicode && !IS_INTRESOURCE(extended.lpVerbW)) return ItemOfVerb(shown_, extended.lpVerbW);
  if (!IS_INTRESOURCE(info.lpVerb)) return ItemOfVerb(shown_, LSFromAnsi(info.lpVerb));
  // An integer verb is an offset: MAKEINTRESOURCE(2) picks shown_[2], and an offset past the end
  // gives null.
  const UINT offset = LOWORD(reinterpret_cast<UINT_PTR>(info.lpVerb));
  return offset < shown_.size() ? shown_[offset] : nullptr;
}

STDMETHODIMP TAmbrelMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  return Guarded([&]() -> HRESULT {
    if (!info || info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
    const TShellItem* item = ItemOf(*info);
    if (!item) return E_FAIL;
    // The request gets its own copy of the paths; the call returns once the thread has started.
    return StartCommand({item->code, selection_.paths}) ? S_OK : E_FAIL;
  });
}

STDMETHODIMP TAmbrelMenu::GetCommandString(UINT_PTR id, UINT type, UINT*, CHAR* name, UINT chars) {
  return Guarded([&]() -> HRESULT {
    if (id >= shown_.size()) return E_INVALIDARG;
    const TShellItem& item = *shown_[id];
    switch (type) {
      case GCS_HELPTEXTW:
      case GCS_HELPTEXTA:
        return CopyText(XLS(nullptr, item.help), type == GCS_HELPTEXTW, name, chars);
      case GCS_VERBW:
      case GCS_VERBA:
        return CopyText(item.verb, type == GCS_VERBW, name, chars);
      case GCS_VALIDATEW:
      case GCS_VALIDATEA:
        return S_OK;
      default:
        return E_NOTIMPL;
    }
  });
}

}  // namespace ambrelshell
