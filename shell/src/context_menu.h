// The context-menu handler object: IShellExtInit takes the selection,
// IContextMenu adds the "Ambrel" submenu with the items that fit it, gives
// their help texts and verbs, and starts the chosen one on a thread of its own.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <list>
#include <vector>

#include "kvr/skin.h"
#include "menu.h"

namespace ambrelshell {

class TAmbrelMenu final : public IShellExtInit, public IContextMenu {
 public:
  TAmbrelMenu();
  ~TAmbrelMenu();
  TAmbrelMenu(const TAmbrelMenu&) = delete;
  TAmbrelMenu& operator=(const TAmbrelMenu&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) override;

  STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  STDMETHODIMP GetCommandString(UINT_PTR id, UINT type, UINT* reserved, CHAR* name, UINT chars) override;

 private:
  // The item an invocation names by its offset or its verb; null when none.
  const TShellItem* ItemOf(const CMINVOKECOMMANDINFO& info) const;
  // The skin's icon as a menu bitmap, kept while this object lives; null when missing.
  HBITMAP Icon(int id);

  std::atomic<ULONG> refs_{1};
  TShellSelection selection_;
  std::vector<const TShellItem*> shown_;  // the items of the last QueryContextMenu, by offset
  std::list<TLSImage> icons_;
};

}  // namespace ambrelshell
