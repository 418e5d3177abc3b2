/*
 * Helpers for the zip tests. A scratch folder is wiped when it is made and when it goes. A folder
 * can be read into a map of relative paths to contents, two such maps can be compared, and a map
 * can be written back to disk. Zip archives can be built byte by byte. Archives are read back
 * through the compression library loaded from the test program's folder, and ReadArchive keeps
 * that TCprLibrary alive for as long as it uses the library's function pointers. TTestOwner holds
 * an owner handle, and TakeError drains that owner's error record.
 */
#include "zip_support.h"

#include <zlib.h>

#include "kvr/cprapi.h"
#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "ls/file.h"
#include "ls/trace.h"
#include "ls/walk.h"

namespace ziptest {

TScratch::TScratch(const std::wstring& name) {
  path_ = TestFolder(L"ambrel-zip-" + name);
  // Wiped first, so that anything left behind by an earlier run cannot show up in this test's
  // trees.
  TLSTree(nullptr).DoRemoveDirs(path_, LS_WIPE_DELETE, true);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TScratch::~TScratch() { TLSTree(nullptr).DoRemoveDirs(path_, LS_WIPE_DELETE, true); }

std::map<std::wstring, std::string> Tree(const std::wstring& folder) {
  std::map<std::wstring, std::string> tree;
  // A std::function, not a plain lambda, so that the walk can call itself for each subfolder;
  // prefix builds up the relative path.
  std::function<void(const std::wstring&, const std::wstring&)> walk = [&](const std::wstring& at,
                                                                           const std::wstring& prefix) {
    LSForEachEntry(at, [&](const TLSDirEntry& entry) {
      if (entry.IsFolder()) {
        // Folders are keyed with a trailing backslash and empty content, the same form that
        // MakeTree accepts.
        tree[prefix + entry.name + L"\\"] = "";
        walk(entry.path, prefix + entry.name + L"\\");
      } else {
        tree[prefix + entry.name] = ReadText(entry.path);
      }
      return true;
    });
  };
  walk(folder, L"");
  return tree;
}

std::string TreeDifferences(const std::map<std::wstring, std::string>& expected,
                            const std::map<std::wstring, std::string>& actual) {
  std::string differences;
  auto note = [&](const std::wstring& name, const char* what) {
    differences += (differences.empty() ? "" : ", ") + LSU8(name) + " " + what;
  };
  for (const auto& [name, content] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      note(name, "missing");
    } else if (found->second != content) {
      // Only the size of the content is printed, so a message stays short even for megabytes of
      // data.
      note(name, ("differs (" + std::to_string(found->second.size()) + " bytes)").c_str());
    }
  }
  for (const auto& [name, content] : actual) {
    if (!expected.count(name)) note(name, "unexpected");
  }
  return differences;
}

bool MakeTree(const std::wstring& folder, const std::map<std::wstring, std::string>& tree) {
  TLSFile files(nullptr);
  for (const auto& [name, content] : tree) {
    const std::wstring path = folder + L"\\" + name;
    if (!name.empty() && name.back() == L'\\') {
      if (!files.CreateDir(path)) return false;
    } else if (!files.CreateDir(path.substr(0, path.find_last_of(L'\\'))) || !WriteText(path, content)) {
      return false;
    }
  }
  return true;
}

namespace {

void Put(std::string& out, uint64_t value, int bytes) {
  // Writes little-endian, low byte first: Put(out, 0x1234, 2) appends 0x34 and then 0x12.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  // A negative window size gives raw deflate data, without the zlib header and trailer.
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound makes the buffer large enough for a single Z_FINISH call to complete the stream;
  // the string is then cut to total_out.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string CraftZip(const std::vector<TCraftEntry>& entries) {
  std::string archive;
  std::string central;
  for (const TCraftEntry& entry : entries) {
    const std::string stored = entry.deflate ? RawDeflate(entry.data) : entry.data;
    // declaredSize lets a test state a false uncompressed size, while the CRC is still taken from
    // the real data.
    const uint64_t declared = entry.declaredSize == UINT64_MAX ? entry.data.size() : entry.declaredSize;
    // At 0xFFFFFFFF or more, both 32-bit size fields hold 0xFFFFFFFF, and the extra field carries
    // the real sizes: the declared one first, then the stored one.
    const bool zip64 = declared >= 0xFFFFFFFFull;
    const uint32_t crc =
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
    std::string extra;
    if (zip64) {
      Put(extra, 0x0001, 2);
      Put(extra, 16, 2);
      Put(extra, declared, 8);
      Put(extra, stored.size(), 8);
    }
    // Taken before the local header is written, so that the central record points at that header.
    const uint64_t offset = archive.size();
    // A single lambda writes both headers, so they cannot disagree; the central one adds an extra
    // version field at the front, and the comment, disk, attribute and offset fields before the
    // name.
    auto header = [&](std::string& out, bool isCentral) {
      Put(out, isCentral ? 0x02014b50 : 0x04034b50, 4);
      if (isCentral) Put(out, 20, 2);
      Put(out, zip64 ? 45 : 20, 2);
      Put(out, 0x800, 2);
      Put(out, entry.deflate ? 8 : 0, 2);
      Put(out, 0x5A21, 4);  // a DOS time and date
      Put(out, crc, 4);
      Put(out, zip64 ? 0xFFFFFFFFull : stored.size(), 4);
      Put(out, zip64 ? 0xFFFFFFFFull : declared, 4);
      Put(out, entry.name.size(), 2);
      Put(out, extra.size(), 2);
      if (isCentral) {
        Put(out, 0, 2);  // comment
        Put(out, 0, 2);  // disk
        Put(out, 0, 2);  // internal attributes
        Put(out, 0, 4);  // external attributes
        Put(out, offset, 4);
      }
      out += entry.name;
      out += extra;
    };
    header(archive, false);
    archive += stored;
    header(central, true);
  }
  const uint64_t centralOffset = archive.size();
  archive += central;
  // The end record holds two zero disk numbers, the entry count twice, the central directory's
  // size and offset, and an empty comment.
  Put(archive, 0x06054b50, 4);
  Put(archive, 0, 4);
  Put(archive, entries.size(), 2);
  Put(archive, entries.size(), 2);
  Put(archive, central.size(), 4);
  Put(archive, centralOffset, 4);
  Put(archive, 0, 2);
  return archive;
}

TCprLibrary::TCprLibrary()
    : module_(LoadLibraryExW(
          (LSProgramFolder() + L"\\" + (sizeof(void*) == 8 ? KVRCPR_LIBRARY_NAME_64 : KVRCPR_LIBRARY_NAME_32))
              .c_str(),
          nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}

std::map<std::string, std::string> ReadArchive(const std::wstring& zipPath) {
  std::map<std::string, std::string> entries;
  TCprLibrary library;
  // Without the library the map is empty, the same result as an archive with no entries.
  if (!library) return entries;
  auto open = library.Get<kvrUnzOpenFn>("unzOpen");
  auto close = library.Get<kvrUnzCloseFn>("unzClose");
  auto first = library.Get<kvrUnzGoToFirstFileFn>("unzGoToFirstFile");
  auto next = library.Get<kvrUnzGoToNextFileFn>("unzGoToNextFile");
  auto info = library.Get<kvrUnzGetCurrentFileInfoFn>("unzGetCurrentFileInfo");
  auto openEntry = library.Get<kvrUnzOpenCurrentFileFn>("unzOpenCurrentFile");
  auto read = library.Get<kvrUnzReadCurrentFileFn>("unzReadCurrentFile");
  auto closeEntry = library.Get<kvrUnzCloseCurrentFileFn>("unzCloseCurrentFile");
  if (kvrUnzFile unz = open(LSU8(zipPath).c_str())) {
    for (int err = first(unz); err == KVRZ_OK; err = next(unz)) {
      char name[4096];
      KVRUnzFileInfo entry{};
      // If reading an entry's information fails, the listing stops and keeps the entries read so
      // far.
      if (info(unz, &entry, name, sizeof name, nullptr, 0, nullptr, 0) != KVRZ_OK) break;
      std::string content;
      if (openEntry(unz) == KVRZ_OK) {
        char piece[65536];
        for (int n; (n = read(unz, piece, sizeof piece)) > 0;) content.append(piece, static_cast<size_t>(n));
        // A failing close after the read marks the content as damaged, so that any comparison of
        // contents fails; an entry that does not open is kept with an empty string.
        if (closeEntry(unz) != KVRZ_OK) content = "<damaged>";
      }
      entries[name] = content;
    }
    close(unz);
  }
  return entries;
}

TTestOwner::TTestOwner()
    : owner_(
          GetLSOwnerHandle(L"zip_tests.exe", nullptr, nullptr, false, L"software\\ostrel\\AMBRELZIPTEST")) {}

// Gives back the handle that GetLSOwnerHandle returned in the constructor.
TTestOwner::~TTestOwner() { owner_->Release(); }

std::wstring TTestOwner::TakeError() {
  TLSErrorInfo error;
  // Returns an empty string when no error is recorded; otherwise it clears the record, so the next
  // call reports only newer failures.
  if (!GetLSError(owner_->ErrHandler(), &error)) return L"";
  ClearLSError(owner_->ErrHandler());
  return error.summary + L"\n" + error.detail;
}

}  // namespace ziptest
