// KVRPSkin.dll as its loader sees it: exports, reference count, version block,
// and every bitmap and icon group with the sizes and colour depths the programs expect.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Loaded once on the first call through a function-local static and never freed. After a failed
// load every call returns null, and SetUp fails each test.
HMODULE Skin() {
  static HMODULE module = LoadLibraryW(L"KVRPSkin.dll");
  return module;
}

template <typename Fn>
Fn Export(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Skin(), name)));
}

// A resource's bytes, empty when it does not exist.
std::pair<const BYTE*, DWORD> Resource(LPCWSTR name, LPCWSTR type) {
  // A missing resource gives {nullptr, 0}; callers test the pointer.
  HRSRC found = FindResourceW(Skin(), name, type);
  if (!found) return {nullptr, 0};
  // The pointer refers to the module's loaded image and stays valid while the library stays
  // loaded.
  return {static_cast<const BYTE*>(LockResource(LoadResource(Skin(), found))), SizeofResource(Skin(), found)};
}

class SkinLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Skin(), nullptr) << "KVRPSkin.dll not loaded, error " << GetLastError(); }
};

TEST_F(SkinLibrary, ExportsExactlyItsFourFunctionsUnderTheLibraryName) {
  // Reads the loaded image's PE headers directly: e_lfanew in the DOS header gives the NT headers,
  // whose data directory locates the export table.
  auto base = reinterpret_cast<const BYTE*>(Skin());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  // Name is the library name recorded in the export table, not the file's name on disk.
  EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "KVRPSkin.dll");

  // AddressOfNames is an array of RVAs, each pointing at a null-terminated export name.
  auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> exported;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    exported.insert(reinterpret_cast<const char*>(base + names[i]));
  const std::set<std::string> expected = {"DllAddRef", "DllCanUnloadNow", "DllRelease", "FLS_KVR_VERSION"};
  // Set comparison: no export may be missing and none may be extra.
  EXPECT_EQ(exported, expected);
  for (const std::string& name : expected) EXPECT_NE(GetProcAddress(Skin(), name.c_str()), nullptr) << name;
}

TEST_F(SkinLibrary, ReferenceCountNeverDropsBelowZero) {
  using Count = ULONG(WINAPI*)();
  auto add_ref = Export<Count>("DllAddRef");
  auto release = Export<Count>("DllRelease");
  auto can_unload = Export<LONG(WINAPI*)()>("DllCanUnloadNow");
  ASSERT_TRUE(add_ref && release && can_unload);

  // Releasing at zero must leave the count at zero rather than wrap.
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(release(), 0u);
  // DllCanUnloadNow gives S_OK (0) at count zero and S_FALSE (1) while any reference is held.
  EXPECT_EQ(can_unload(), 0);
  EXPECT_EQ(add_ref(), 1u);
  EXPECT_EQ(add_ref(), 2u);
  EXPECT_EQ(can_unload(), 1);
  EXPECT_EQ(release(), 1u);
  EXPECT_EQ(can_unload(), 1);
  EXPECT_EQ(release(), 0u);
  EXPECT_EQ(can_unload(), 0);
  EXPECT_EQ(release(), 0u);
}

TEST_F(SkinLibrary, ReportsItsVersionNumber) {
  auto version = Export<int(WINAPI*)()>("FLS_KVR_VERSION");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 9507);
}

TEST_F(SkinLibrary, VersionBlockIsGermanFileVersion4_0_1_55) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(Skin(), path, MAX_PATH), 0u);
  DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG(low, high): the high word 4 and low word 0 give 4.0; below, high 1 and low 55 give
  // .1.55.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 4));   // 4.0
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(55, 1));  // .1.55
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The translation value is a pair of words, a language id and a code page, so at least 4 bytes
  // are needed.
  ASSERT_GE(length, 4u);
  // 0x0407 is the German language id, and 1252 is the Western Windows code page.
  EXPECT_EQ(translation[0], 0x0407);
  EXPECT_EQ(translation[1], 1252);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Skindatei"}, {L"FileVersion", L"4.0.1.55"},         {L"ProductVersion", L"4.00"},
      {L"InternalName", L"KVRSkin"},      {L"OriginalFilename", L"KVRSkin.DLL"}, {L"CompanyName", L"Ambrel"},
      {L"ProductName", L"Ambrel"},
  };
  for (const auto& [name, expected] : strings) {
    // The string table block is named by language and code page in hex: 0407 and 04E4, which is
    // 1252.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040704E4\\") + name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << "missing " << std::string(name, name + wcslen(name));
    EXPECT_STREQ(value, expected);
  }
}

// Walks a BI_RLE8 stream: every line must hold exactly `width` pixels, and the stream
// must end with the end-of-bitmap mark after `height` lines, at its last byte.
::testing::AssertionResult WellFormedRle8(const BYTE* p, size_t size, LONG width, LONG height) {
  size_t i = 0;
  LONG line = 0, x = 0;
  // Reads two-byte pairs. A nonzero first byte is a run; a zero first byte is an escape, whose
  // second byte means end of line (0), end of bitmap (1), a delta (2), or the length of an
  // absolute run (3 to 255).
  while (i + 2 <= size) {
    BYTE count = p[i], code = p[i + 1];
    i += 2;
    if (count > 0) {
      x += count;  // a run of one index
    } else if (code == 0 || code == 1) {
      if (x != width) return ::testing::AssertionFailure() << "line " << line << " holds " << x << " pixels";
      ++line;
      x = 0;
      if (code == 1) {
        if (line != height) return ::testing::AssertionFailure() << "ends after " << line << " lines";
        if (i != size) return ::testing::AssertionFailure() << (size - i) << " bytes after the end mark";
        return ::testing::AssertionSuccess();
      }
    } else if (code == 2) {
      // A delta cut off by the end of the data stops the walk and is reported as a missing end
      // mark.
      if (i + 2 > size) break;
      x += p[i];
      // A delta moves down lines without an end-of-line check, so x carries into the line it lands
      // on.
      line += p[i + 1];
      i += 2;
    } else {
      // For example, code 5 covers five literal index bytes plus one pad byte, so six bytes are
      // skipped.
      x += code;  // absolute run, padded to a 16-bit boundary
      i += code + (code & 1);
    }
    // Checked after every pair, so an overlong run fails at once.
    if (x > width) return ::testing::AssertionFailure() << "line " << line << " runs past its end";
  }
  return ::testing::AssertionFailure() << "no end-of-bitmap mark";
}

// Expected header of one bitmap resource; rle means BI_RLE8 compression, otherwise uncompressed
// BI_RGB.
struct BitmapCase {
  int id;
  LONG width, height;
  WORD bits;
  bool rle;
};

std::vector<BitmapCase> ExpectedBitmaps() {
  std::vector<BitmapCase> cases;
  for (int id : {100, 101, 102, 103, 105, 106, 109, 110, 116, 117, 118, 119})
    cases.push_back({id, 16, 16, 4, false});
  for (int id : {104, 107, 108, 111, 112}) cases.push_back({id, 16, 16, 8, false});
  for (int id : {1002, 1003, 1006, 1043, 1044}) cases.push_back({id, 60, 60, 8, false});
  for (int id = 1023; id <= 1041; ++id) cases.push_back({id, 60, 60, 8, false});
  const BitmapCase others[] = {
      {1007, 23, 72, 8, false},    {1008, 468, 60, 8, false},   {1010, 92, 82, 24, false},
      {1014, 760, 350, 24, false}, {1046, 760, 350, 24, false}, {1015, 760, 62, 8, true},
      {1016, 400, 40, 8, true},    {1017, 520, 330, 8, true},   {1022, 540, 60, 8, true},
      {1042, 150, 40, 8, true},    {1045, 500, 30, 8, true},    {1047, 700, 70, 8, false},
      {1048, 32, 32, 24, false},   {1049, 32, 32, 24, false},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  return cases;
}

TEST_F(SkinLibrary, EveryBitmapHasItsSizeDepthAndCompression) {
  for (const BitmapCase& c : ExpectedBitmaps()) {
    SCOPED_TRACE("bitmap " + std::to_string(c.id));
    auto [data, size] = Resource(MAKEINTRESOURCEW(c.id), RT_BITMAP);
    ASSERT_NE(data, nullptr);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER h;
    std::memcpy(&h, data, sizeof h);
    EXPECT_EQ(h.biSize, sizeof h);
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.bits);
    EXPECT_EQ(h.biCompression, static_cast<DWORD>(c.rle ? BI_RLE8 : BI_RGB));

    // Palette entries: biClrUsed, or 2^bits when that is zero, for 8 bits or fewer. For example, 4
    // bits give 16 entries of 4 bytes, so the pixels start at 40 + 64 = 104.
    DWORD colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
    DWORD offset = h.biSize + colours * sizeof(RGBQUAD);
    if (c.rle) {
      // A compressed bitmap must end exactly at header plus palette plus biSizeImage.
      ASSERT_EQ(size, offset + h.biSizeImage);
      EXPECT_TRUE(WellFormedRle8(data + offset, h.biSizeImage, c.width, c.height));
    } else {
      // Rows are padded to 32 bits. For example, width 23 at 8 bits gives (184 + 31) / 32 × 4 = 24
      // bytes per row.
      DWORD stride = (c.width * c.bits + 31) / 32 * 4;
      EXPECT_EQ(size, offset + stride * c.height);
    }

    // The way the programs show it: a bitmap handle of the same size.
    HBITMAP loaded = static_cast<HBITMAP>(
        LoadImageW(Skin(), MAKEINTRESOURCEW(c.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(loaded, nullptr);
    BITMAP info{};
    GetObjectW(loaded, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, c.width);
    EXPECT_EQ(info.bmHeight, c.height);
    DeleteObject(loaded);
  }
}

#pragma pack(push, 2)
// Mirrors one entry of a group icon directory. Packing to 2 makes it 14 bytes, and id names the
// RT_ICON resource that holds the image.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
// The 6-byte directory header; type 1 means icons, and count entries follow it.
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

using Images = std::vector<std::pair<int, int>>;  // (size in pixels, bits per pixel)

TEST_F(SkinLibrary, EveryIconGroupHoldsItsImages) {
  const Images ten = {{128, 8},  {48, 8},  {32, 8},  {24, 8},  {16, 8},
                      {128, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
  const Images six = {{32, 8}, {16, 8}, {128, 32}, {48, 32}, {32, 32}, {16, 32}};
  const Images seven = {{48, 8}, {32, 8}, {16, 8}, {128, 32}, {48, 32}, {32, 32}, {16, 32}};
  // The main icon holds a single 32-pixel, 4-bit image.
  std::vector<std::pair<std::wstring, Images>> groups = {{L"MAINICON", {{32, 4}}}};
  for (int id = 500; id <= 528; ++id) {
    // Group 518 must not exist; the end of the test checks that.
    if (id == 518) continue;
    bool is_six = id == 509 || id == 513 || id == 522 || id == 527;
    bool is_seven = id == 516 || id == 526 || id == 528;
    groups.push_back({L"#" + std::to_wstring(id), is_six ? six : is_seven ? seven : ten});
  }

  for (auto& [name, expected] : groups) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    auto [data, size] = Resource(name.c_str(), RT_GROUP_ICON);
    ASSERT_NE(data, nullptr);
    GroupIconHeader head;
    std::memcpy(&head, data, sizeof head);
    EXPECT_EQ(head.type, 1);
    // The directory must hold exactly count entries and nothing more.
    ASSERT_EQ(size, sizeof head + head.count * sizeof(GroupIconEntry));

    Images found;
    for (WORD i = 0; i < head.count; ++i) {
      GroupIconEntry e;
      std::memcpy(&e, data + sizeof head + i * sizeof e, sizeof e);
      // A width byte of 0 stands for 256 pixels.
      int pixels = e.width == 0 ? 256 : e.width;
      found.push_back({pixels, e.bits});

      // The image itself: a BMP-format icon whose header agrees with its directory entry.
      SCOPED_TRACE("image " + std::to_string(pixels) + " px, " + std::to_string(e.bits) + " bits");
      auto [image, image_size] = Resource(MAKEINTRESOURCEW(e.id), RT_ICON);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image_size, e.bytes);
      BITMAPINFOHEADER h;
      std::memcpy(&h, image, sizeof h);
      EXPECT_EQ(h.biWidth, pixels);
      // An icon bitmap's height covers both the colour image and the AND mask, hence twice the
      // pixel size.
      EXPECT_EQ(h.biHeight, 2 * pixels);
      EXPECT_EQ(h.biBitCount, e.bits);
      // 0x00030000 is the format version CreateIconFromResourceEx requires; a null result means
      // the system could not build the icon.
      HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image), image_size, TRUE, 0x00030000, pixels,
                                            pixels, LR_DEFAULTCOLOR);
      EXPECT_NE(icon, nullptr);
      if (icon) DestroyIcon(icon);
    }
    // Both lists are sorted, so the order of images within a group does not matter.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
  EXPECT_EQ(Resource(MAKEINTRESOURCEW(518), RT_GROUP_ICON).first, nullptr);
}

}  // namespace
