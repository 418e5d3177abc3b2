/*
 * Serves minizip's 64-bit file callbacks from Win32 handles opened by wide path, with one 256 KiB
 * buffer per open file. OpenFile creates a BufferedFile and hands it to minizip as the stream;
 * every other callback casts it back, and CloseFn deletes it. The buffer is either a cache of
 * bytes read around the position or a run of written bytes still pending, which is flushed before
 * a read, a seek or a write away from its end. pos_ is only the logical position; the system
 * pointer moves when bytes are transferred.
 */
#include "w32io.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace kvrcpr {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
// Each ReadFile or WriteFile call takes a DWORD count, so larger transfers are split into calls of
// at most 1 GiB.
constexpr DWORD kMaxCall = 1u << 30;

// One open file. The buffer either caches what was read around the position
// or collects what is written there; pos_ is where minizip thinks it is.
class BufferedFile {
 public:
  BufferedFile(HANDLE handle, bool writable) : handle_(handle), writable_(writable), buffer_(kBufferSize) {}

  uLong Read(void* out, uLong size) {
    if (dirty_ && !Flush()) return 0;
    auto* dest = static_cast<char*>(out);
    uLong done = 0;
    while (done < size) {
      // Served from the buffer while pos_ lies inside it; a 4-byte read at offset 100 after a
      // refill from 100 copies buffer_[0..3].
      if (pos_ >= start_ && pos_ < start_ + length_) {
        const size_t offset = static_cast<size_t>(pos_ - start_);
        const size_t n = std::min<size_t>(length_ - offset, size - done);
        std::memcpy(dest + done, buffer_.data() + offset, n);
        done += static_cast<uLong>(n);
        pos_ += n;
        continue;
      }
      const size_t wanted = size - done;
      if (wanted >= buffer_.size()) {  // large reads go straight to the caller
        const size_t n = ReadAt(pos_, dest + done, wanted);
        done += static_cast<uLong>(n);
        pos_ += n;
        // A short direct read means end of file or an error, so the loop ends rather than retry.
        break;
      }
      // Refills the buffer starting at the position; zero bytes means end of file or a failure,
      // and done stays short.
      start_ = pos_;
      length_ = ReadAt(pos_, buffer_.data(), buffer_.size());
      if (length_ == 0) break;
    }
    return done;
  }

  uLong Write(const void* data, uLong size) {
    if (!writable_) {
      error_ = true;
      return 0;
    }
    // A write that does not continue the pending run starts a new run at pos_; a read cache in the
    // buffer is dropped.
    if (!dirty_ || pos_ != start_ + length_) {
      if (dirty_ && !Flush()) return 0;
      start_ = pos_;
      length_ = 0;
      dirty_ = true;
    }
    // With 200 KiB pending, a 100 KiB write flushes the 200 KiB and then goes into the empty
    // buffer; a write of more than 256 KiB skips the buffer.
    if (length_ + size > buffer_.size()) {
      if (!Flush()) return 0;
      start_ = pos_;
      length_ = 0;
      if (size >= buffer_.size()) {  // large writes go straight to the file
        if (!WriteAt(pos_, data, size)) return 0;
        pos_ += size;
        start_ = pos_;
        return size;
      }
      dirty_ = true;
    }
    std::memcpy(buffer_.data() + length_, data, size);
    length_ += size;
    pos_ += size;
    written_ = true;
    return size;
  }

  ZPOS64_T Tell() const { return pos_; }

  // Only pos_ changes; the system pointer is moved by MoveTo on the next transfer.
  long Seek(ZPOS64_T offset, int origin) {
    if (dirty_ && !Flush()) return -1;
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
      base = pos_;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
      LARGE_INTEGER size;
      if (!GetFileSizeEx(handle_, &size)) {
        error_ = true;
        return -1;
      }
      base = static_cast<uint64_t>(size.QuadPart);
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
      return -1;
    }
    pos_ = base + offset;
    return 0;
  }

  // Flushes what is written to the disk before the file is closed, so that an
  // archive put in place by a rename is on the disk when the rename is.
  int Close() {
    bool ok = !dirty_ || Flush();
    if (written_ && !FlushFileBuffers(handle_)) ok = false;
    // The error from a failed flush is kept across CloseHandle, which could overwrite it.
    const DWORD code = GetLastError();
    CloseHandle(handle_);
    SetLastError(code);
    return ok && !error_ ? 0 : -1;
  }

  int Error() const { return error_ ? 1 : 0; }

 private:
  bool MoveTo(uint64_t at) {
    // Skips SetFilePointerEx when the system pointer is already there, as it is for sequential
    // transfers.
    if (osPos_ == at) return true;
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN)) return false;
    osPos_ = at;
    return true;
  }

  size_t ReadAt(uint64_t at, char* out, size_t size) {
    if (!MoveTo(at)) {
      error_ = true;
      return 0;
    }
    size_t done = 0;
    while (done < size) {
      DWORD n = 0;
      if (!ReadFile(handle_, out + done, static_cast<DWORD>(std::min<size_t>(size - done, kMaxCall)), &n,
                    nullptr)) {
        error_ = true;
        break;
      }
      // ReadFile reports end of file with success and zero bytes.
      if (n == 0) break;
      done += n;
      osPos_ += n;
    }
    return done;
  }

  bool WriteAt(uint64_t at, const void* data, size_t size) {
    if (!MoveTo(at)) {
      error_ = true;
      return false;
    }
    const auto* from = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      DWORD n = 0;
      if (!WriteFile(handle_, from + done, static_cast<DWORD>(std::min<size_t>(size - done, kMaxCall)), &n,
                     nullptr) ||
          n == 0) {
        error_ = true;
        return false;
      }
      done += n;
      osPos_ += n;
    }
    written_ = true;
    return true;
  }

  bool Flush() {
    const bool ok = length_ == 0 || WriteAt(start_, buffer_.data(), length_);
    // What was written is still a valid view of the file.
    dirty_ = false;
    // After a failed write the buffer no longer matches the file, so it is emptied.
    if (!ok) length_ = 0;
    return ok;
  }

  HANDLE handle_;
  bool writable_;
  std::vector<char> buffer_;
  uint64_t start_ = 0;  // file offset of buffer_[0]
  size_t length_ = 0;   // valid (or pending) bytes in buffer_
  bool dirty_ = false;  // buffer_ holds bytes not yet written
  uint64_t pos_ = 0;
  uint64_t osPos_ = 0;  // the system's file pointer
  bool error_ = false;
  bool written_ = false;
};

BufferedFile* AsFile(voidpf stream) { return static_cast<BufferedFile*>(stream); }

voidpf ZCALLBACK OpenFile(voidpf, const void* name, int mode) {
  if (!name) return nullptr;
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD share = FILE_SHARE_READ;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Read-only opens let others read and hint sequential access; writable ones take the file
  // exclusively, and the create mode replaces any existing file.
  const bool writable = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ;
  if (!writable) {
    flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  } else {
    access = GENERIC_READ | GENERIC_WRITE;
    share = 0;
    disposition = (mode & ZLIB_FILEFUNC_MODE_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
  }
  HANDLE handle =
      CreateFileW(static_cast<const wchar_t*>(name), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* file = new (std::nothrow) BufferedFile(handle, writable);
  // With no memory the handle is closed and nullptr returned, as for a failed open.
  if (!file) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return file;
}

uLong ZCALLBACK ReadFileFn(voidpf, voidpf stream, void* buffer, uLong size) {
  return AsFile(stream)->Read(buffer, size);
}

uLong ZCALLBACK WriteFileFn(voidpf, voidpf stream, const void* data, uLong size) {
  return AsFile(stream)->Write(data, size);
}

ZPOS64_T ZCALLBACK TellFn(voidpf, voidpf stream) { return AsFile(stream)->Tell(); }

long ZCALLBACK SeekFn(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return AsFile(stream)->Seek(offset, origin);
}

int ZCALLBACK CloseFn(voidpf, voidpf stream) {
  BufferedFile* file = AsFile(stream);
  const int result = file->Close();
  // Close's error code survives the delete for minizip's caller.
  const DWORD code = GetLastError();
  delete file;
  SetLastError(code);
  return result;
}

int ZCALLBACK ErrorFn(voidpf, voidpf stream) { return AsFile(stream)->Error(); }

}  // namespace

void FillWideFileFunctions(zlib_filefunc64_def* functions) {
  functions->zopen64_file = OpenFile;
  functions->zread_file = ReadFileFn;
  functions->zwrite_file = WriteFileFn;
  functions->ztell64_file = TellFn;
  functions->zseek64_file = SeekFn;
  functions->zclose_file = CloseFn;
  functions->zerror_file = ErrorFn;
  // No opaque state: every callback works from its stream alone.
  functions->opaque = nullptr;
}

}  // namespace kvrcpr
