// The OLE objects on their own: what a receiver may ask of them and what they answer.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "helpers.h"
#include "dragdrop/clipfiles.h"
#include "dragdrop/dragobjects.h"

namespace {

struct Objects : ::testing::Test {
  TestOwner owner;
  // The objects get a source without a callback; they only need one to refer to.
  TLSDragSrc source{owner.owner, nullptr};
};

TEST_F(Objects, QueryInterfaceKnowsIUnknownAndTheirOwnInterface) {
  struct Row {
    IUnknown* object;
    const IID* own;
  };
  const Row rows[] = {
      {new TLSFileDataObject(&source), &IID_IDataObject},
      {new TLSTextDataObject(L"text"), &IID_IDataObject},
      {new TLSEnum({CF_HDROP}), &IID_IEnumFORMATETC},
      {new TLSDropSource(&source), &IID_IDropSource},
  };
  for (const Row& row : rows) {
    // A successful query returns the object itself and adds a reference, which is released at
    // once, bringing the count back to 1.
    for (const IID* iid : {&IID_IUnknown, row.own}) {
      void* out = nullptr;
      EXPECT_EQ(row.object->QueryInterface(*iid, &out), S_OK);
      EXPECT_EQ(out, row.object);
      EXPECT_EQ(row.object->Release(), 1u);  // the query's reference
    }
    // out starts non-null, so the test sees that a refused query clears it.
    void* out = &source;
    EXPECT_EQ(row.object->QueryInterface(IID_IDropTarget, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(row.object->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(row.object->AddRef(), 2u);
    EXPECT_EQ(row.object->Release(), 1u);
    EXPECT_EQ(row.object->Release(), 0u);  // the maker's reference: gone
  }
}

TEST_F(Objects, DataObjectsOfferTheirFormatsBestFirstInGlobalMemoryOnly) {
  IDataObject* file = new TLSFileDataObject(&source);
  IDataObject* text = new TLSTextDataObject(L"text");
  struct Row {
    IDataObject* object;
    CLIPFORMAT format;
    DWORD tymed;
    HRESULT expected;
  };
  // tymed is a bit mask: a request passes whenever it includes TYMED_HGLOBAL and fails with
  // DV_E_TYMED only when it excludes it; an unknown format fails with DV_E_FORMATETC first.
  const Row rows[] = {
      {file, CF_HDROP, TYMED_HGLOBAL, S_OK},
      {file, CF_HDROP, TYMED_HGLOBAL | TYMED_ISTREAM, S_OK},
      {file, CF_HDROP, TYMED_ISTREAM, DV_E_TYMED},
      {file, CF_TEXT, TYMED_HGLOBAL, DV_E_FORMATETC},
      {file, CF_UNICODETEXT, TYMED_HGLOBAL, DV_E_FORMATETC},
      {text, CF_UNICODETEXT, TYMED_HGLOBAL, S_OK},
      {text, CF_TEXT, TYMED_HGLOBAL, S_OK},
      {text, CF_UNICODETEXT, TYMED_FILE, DV_E_TYMED},
      {text, CF_TEXT, TYMED_ISTREAM, DV_E_TYMED},
      {text, CF_OEMTEXT, TYMED_HGLOBAL, DV_E_FORMATETC},
      {text, CF_HDROP, TYMED_HGLOBAL, DV_E_FORMATETC},
  };
  for (const Row& row : rows) {
    FORMATETC format = FormatOf(row.format, row.tymed);
    EXPECT_EQ(row.object->QueryGetData(&format), row.expected) << row.format << " " << row.tymed;
  }

  const std::pair<IDataObject*, std::vector<CLIPFORMAT>> offers[] = {
      {file, {CF_HDROP}},
      {text, {CF_UNICODETEXT, CF_TEXT}},  // wide first: a receiver takes the first it knows
  };
  for (const auto& [object, offered] : offers) {
    EXPECT_EQ(object->QueryGetData(nullptr), E_INVALIDARG);
    FORMATETC format = FormatOf(CF_HDROP);
    STGMEDIUM medium{};
    // A null medium pointer is refused before the format is looked at.
    EXPECT_EQ(object->GetData(&format, nullptr), E_INVALIDARG);
    EXPECT_EQ(object->GetDataHere(&format, &medium), E_NOTIMPL);
    EXPECT_EQ(object->GetCanonicalFormatEtc(&format, &format), E_NOTIMPL);
    EXPECT_EQ(object->SetData(&format, &medium, FALSE), E_NOTIMPL);
    DWORD connection = 0;
    EXPECT_EQ(object->DAdvise(&format, 0, nullptr, &connection), E_NOTIMPL);
    EXPECT_EQ(object->DUnadvise(connection), E_NOTIMPL);
    IEnumSTATDATA* advises = nullptr;
    EXPECT_EQ(object->EnumDAdvise(&advises), E_NOTIMPL);

    IEnumFORMATETC* formats = nullptr;
    EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &formats), E_NOTIMPL);
    EXPECT_EQ(formats, nullptr);
    ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    // Asking for three when fewer are offered returns S_FALSE, and fetched gives the real count: 1
    // for the file list, 2 for text.
    FORMATETC listed[3]{};
    ULONG fetched = 0;
    EXPECT_EQ(formats->Next(3, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, offered.size());
    for (ULONG i = 0; i < fetched; ++i) {
      EXPECT_EQ(listed[i].cfFormat, offered[i]);
      EXPECT_EQ(object->QueryGetData(&listed[i]), S_OK);  // what is listed is what is offered
    }
    EXPECT_EQ(formats->Release(), 0u);
    EXPECT_EQ(object->Release(), 0u);
  }
}

TEST_F(Objects, TextIsHandedOverWideAndInTheAnsiCodePageEachWithItsZero) {
  // Umlauts the ANSI code page has, beside characters it may lack.
  const std::wstring text = L"Größe Ärger Ω, 日本";
  IDataObject* data = new TLSTextDataObject(text);
  FORMATETC format = FormatOf(CF_UNICODETEXT);
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  // At least the text and its zero; GlobalSize may report a rounded-up block.
  ASSERT_GE(GlobalSize(medium.hGlobal), (text.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(medium.hGlobal))), text);
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);

  // A receiver that knows only CF_TEXT reads it back as the system's code page.
  format = FormatOf(CF_TEXT);
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  const size_t size = GlobalSize(medium.hGlobal);
  const auto* ansi = static_cast<const char*>(GlobalLock(medium.hGlobal));
  // strnlen is bounded by the block size, so the zero is looked for only inside the memory.
  const std::string bytes(ansi, strnlen(ansi, size));
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  ASSERT_LT(bytes.size(), size) << "the zero is there";
  wchar_t back[64] = L"";
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, back, 64), 0);
  // Only the first 11 characters are compared, since Ω and the Japanese characters may have no
  // form in the ANSI code page.
  EXPECT_EQ(std::wstring(back).substr(0, 11), L"Größe Ärger");
  data->Release();
}

TEST(FormatEnumerator, WalksItsFormatsLikeAList) {
  enum Op { Next, Skip, Reset, Clone };
  struct Step {
    Op op;
    ULONG n;
    HRESULT expected;
    ULONG fetched;  // for Next
  };
  // Traced with one format: Next(0) fetches nothing and answers S_FALSE, Skip(0) is S_OK, skipping
  // past the end answers S_FALSE and leaves the position at the end, and Skip(0xFFFFFFFF) at the
  // end still answers S_FALSE.
  const Step steps[] = {
      {Next, 0, S_FALSE, 0}, {Next, 1, S_OK, 1},    {Next, 1, S_FALSE, 0},
      {Reset, 0, S_OK, 0},   {Next, 5, S_FALSE, 1}, {Reset, 0, S_OK, 0},
      {Skip, 0, S_OK, 0},    {Skip, 1, S_OK, 0},    {Next, 1, S_FALSE, 0},
      {Reset, 0, S_OK, 0},   {Skip, 2, S_FALSE, 0}, {Next, 1, S_FALSE, 0},
      {Reset, 0, S_OK, 0},   {Clone, 0, S_OK, 0},   {Next, 1, S_OK, 1},
      {Clone, 0, S_OK, 0},   {Next, 1, S_FALSE, 0}, {Skip, 0xFFFFFFFF, S_FALSE, 0},
      {Skip, 1, S_FALSE, 0},
  };
  IEnumFORMATETC* formats = new TLSEnum({CF_HDROP});
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    FORMATETC format{};
    // fetched starts at 99, so every Next must write it, even when it fetches nothing.
    ULONG fetched = 99;
    switch (step.op) {
      case Next:
        EXPECT_EQ(formats->Next(step.n, &format, &fetched), step.expected);
        EXPECT_EQ(fetched, step.fetched);
        if (step.fetched) {
          EXPECT_EQ(format.cfFormat, CF_HDROP);
          EXPECT_EQ(format.ptd, nullptr);
          EXPECT_EQ(format.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
          EXPECT_EQ(format.lindex, -1);
          EXPECT_EQ(format.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
        }
        break;
      case Skip:
        EXPECT_EQ(formats->Skip(step.n), step.expected);
        break;
      case Reset:
        EXPECT_EQ(formats->Reset(), step.expected);
        break;
      case Clone: {  // the copy goes on from the same place
        IEnumFORMATETC* copy = nullptr;
        ASSERT_EQ(formats->Clone(&copy), step.expected);
        // The original is released and replaced by its copy, so later steps run on the clone.
        formats->Release();
        formats = copy;
        break;
      }
    }
  }
  // A null output array is refused.
  EXPECT_EQ(formats->Next(1, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(formats->Clone(nullptr), E_INVALIDARG);
  EXPECT_EQ(formats->Release(), 0u);

  // Two formats: in their order, one at a time or skipped.
  formats = new TLSEnum({CF_UNICODETEXT, CF_TEXT});
  FORMATETC format{};
  ULONG fetched = 0;
  EXPECT_EQ(formats->Next(1, &format, &fetched), S_OK);
  EXPECT_EQ(format.cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(formats->Next(1, &format, &fetched), S_OK);
  EXPECT_EQ(format.cfFormat, CF_TEXT);
  EXPECT_EQ(formats->Next(1, &format, &fetched), S_FALSE);
  EXPECT_EQ(formats->Reset(), S_OK);
  // Skipping one puts the second format next.
  EXPECT_EQ(formats->Skip(1), S_OK);
  EXPECT_EQ(formats->Next(1, &format, &fetched), S_OK);
  EXPECT_EQ(format.cfFormat, CF_TEXT);
  EXPECT_EQ(formats->Reset(), S_OK);
  // Skipping three of two answers S_FALSE and leaves nothing to fetch.
  EXPECT_EQ(formats->Skip(3), S_FALSE);
  EXPECT_EQ(formats->Next(1, &format, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(formats->Release(), 0u);
}

TEST_F(Objects, DropSourceDropsOnReleaseAndCancelsOnEscape) {
  struct Row {
    BOOL escape;
    DWORD keys;
    HRESULT expected;
    bool accepted;
  };
  // Escape cancels whatever keys are held; a held left button keeps the drag going; a released
  // left button drops, even with other buttons held.
  const Row rows[] = {
      {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL, false},
      {TRUE, 0, DRAGDROP_S_CANCEL, false},
      {FALSE, MK_LBUTTON, S_OK, false},
      {FALSE, MK_LBUTTON | MK_SHIFT | MK_CONTROL, S_OK, false},
      {FALSE, 0, DRAGDROP_S_DROP, true},
      {FALSE, MK_RBUTTON | MK_SHIFT, DRAGDROP_S_DROP, true},
  };
  IDropSource* drop = new TLSDropSource(&source);
  for (const Row& row : rows) {
    source.SetDropAccepted(true);  // left from an earlier call
    EXPECT_EQ(drop->QueryContinueDrag(row.escape, row.keys), row.expected) << row.escape << " " << row.keys;
    // The accepted flag ends true only after a drop answer, so the file list is unlocked only when
    // the drop really happens.
    EXPECT_EQ(source.GetDropAccepted(), row.accepted);
  }
  for (DWORD effect : {DROPEFFECT_NONE, DROPEFFECT_MOVE, DROPEFFECT_COPY | DROPEFFECT_LINK})
    EXPECT_EQ(drop->GiveFeedback(effect), DRAGDROP_S_USEDEFAULTCURSORS);
  drop->Release();
}

// Any program may tell a cut list that it was moved: the list passes every such
// word on to its owner, who looks at what really moved. A bare early word must
// not use up the word of a paste that moves the files later.
TEST(ClipboardFileList, PassesOnEveryWordOfAMoveAndOnlyOfAMove) {
  int words = 0;
  // true makes this a cut list; the function counts the words passed on to the owner.
  TLSClipboardFileList* cut = new TLSClipboardFileList({L"C:\\x\\a.txt"}, true, [&] { ++words; });
  // Builds a DWORD effect in global memory and gives it with fRelease TRUE, so the list takes the
  // medium.
  auto say = [](IDataObject* list, const wchar_t* format, DWORD effect) {
    FORMATETC request{LSClipFormat(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, sizeof effect);
    *static_cast<DWORD*>(GlobalLock(medium.hGlobal)) = effect;
    GlobalUnlock(medium.hGlobal);
    return list->SetData(&request, &medium, TRUE);
  };
  // A paste that succeeded with a move is one word.
  EXPECT_EQ(say(cut, CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE), S_OK);
  EXPECT_EQ(words, 1);
  // The existing comment names two formats, so two more words make three.
  EXPECT_EQ(LSConfirmMove(cut), S_OK);  // "Performed DropEffect" and "Paste Succeeded"
  EXPECT_EQ(words, 3);
  EXPECT_TRUE(cut->MoveConfirmed());
  // What the user asked for, and a copy, are no word of a move.
  EXPECT_EQ(say(cut, CFSTR_LOGICALPERFORMEDDROPEFFECT, DROPEFFECT_MOVE), S_OK);
  EXPECT_EQ(say(cut, CFSTR_PASTESUCCEEDED, DROPEFFECT_COPY), S_OK);
  EXPECT_EQ(words, 3);
  cut->Release();

  // A copied list hears nothing.
  int copiedWords = 0;
  // false makes this a copied list.
  TLSClipboardFileList* copied = new TLSClipboardFileList({L"C:\\x\\a.txt"}, false, [&] { ++copiedWords; });
  EXPECT_EQ(LSConfirmMove(copied), S_OK);
  EXPECT_EQ(copiedWords, 0);
  EXPECT_FALSE(copied->MoveConfirmed());
  copied->Release();
}

}  // namespace
