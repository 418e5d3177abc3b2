#include "menucodes.h"

namespace kvrcrypt {
namespace {

using H = TMenuHandler;
using F = TFacade;
using O = TFlags;

constexpr const wchar_t* kAll = L"*.*";

// code, certificate, flags, mask, handler, facade, progress, selection, drive check, count, normalise
constexpr TMenuCode kCodes[] = {
    {1, false, O::None, nullptr, H::Wipe, F::None, 0, true, true, false, false},
    {2, false, O::None, kAll, H::Compress, F::None, kOpZip, true, true, true, true},
    {3, true, O::None, kAll, H::Crypt, F::PackMail, 3, true, true, true, true},
    {4, true, O::None, L"*.sme", H::Crypt, F::UnpackMail, 4, true, true, true, true},
    {5, true, O::None, kAll, H::Crypt, F::Sign, 5, true, true, true, true},
    {6, true, O::None, L"*.sgn", H::Crypt, F::Verify, 6, true, true, true, true},
    {7, true, O::None, kAll, H::Crypt, F::Encrypt, 7, true, true, true, true},
    {8, true, O::None, L"*.crp", H::Crypt, F::Decrypt, 8, true, true, true, true},
    {9, true, O::OpenOnly, kAll, H::Crypt, F::Verify, 6, true, true, true, true},
    {10, true, O::OpenOnly, kAll, H::Crypt, F::Decrypt, 8, true, true, true, true},
    {11, true, O::OpenOnly, kAll, H::Crypt, F::UnpackMail, 4, true, true, true, true},
    {12, true, O::ZipFirst, kAll, H::Crypt, F::PackMail, 3, true, true, true, true},
    {13, true, O::UnzipAfter, kAll, H::Crypt, F::UnpackMail, 4, true, true, true, true},
    {14, true, O::ZipFirst, kAll, H::Crypt, F::Sign, 5, true, true, true, true},
    {15, true, O::UnzipAfter, kAll, H::Crypt, F::Verify, 6, true, true, true, true},
    {16, true, O::ZipFirst, kAll, H::Crypt, F::Encrypt, 7, true, true, true, true},
    {17, true, O::UnzipAfter, kAll, H::Crypt, F::Decrypt, 8, true, true, true, true},
    {18, true, O::None, nullptr, H::Assistant, F::None, 0, false, false, false, true},
    {19, true, O::None, nullptr, H::Assistant, F::None, 0, false, false, false, true},
    {20, false, O::None, nullptr, H::Assistant, F::None, 0, false, false, false, true},
    {21, false, O::Unchanged, nullptr, H::Paste, F::None, 21, true, false, false, false},
    {22, false, O::None, kAll, H::Crypt, F::Encrypt, 7, true, true, true, true},
    {23, false, O::None, L"*.cr2", H::Crypt, F::Decrypt, 23, true, true, true, true},
    {24, false, O::ZipFirst, kAll, H::Crypt, F::Encrypt, 7, true, true, true, true},
    {25, false, O::UnzipAfter, kAll, H::Crypt, F::Decrypt, 23, true, true, true, true},
    {26, false, O::OpenOnly, kAll, H::Crypt, F::Decrypt, 23, true, true, true, true},
    {27, true, O::None, L"*.CR*", H::Crypt, F::Decrypt, 27, true, true, true, true},
    {28, true, O::OpenOnly, kAll, H::Crypt, F::Decrypt, 27, true, true, true, true},
    {29, true, O::UnzipAfter, kAll, H::Crypt, F::Decrypt, 27, true, true, true, true},
    {30, false, O::None, nullptr, H::Find, F::None, 30, true, false, false, false},
    {31, false, O::None, kAll, H::Unzip, F::None, kOpUnzip, true, true, true, true},
    {32, false, O::None, nullptr, H::Duplicates, F::None, 0, true, true, false, false},
    {33, false, O::Unchanged, nullptr, H::Paste, F::None, 33, true, false, false, false},
    {34, false, O::Unchanged, nullptr, H::Paste, F::None, 21, true, false, false, false},
    {109, true, O::OpenOnly, kAll, H::Crypt, F::VerifyDetached, 109, true, true, true, true},
};

}  // namespace

const TMenuCode* FindMenuCode(DWORD code) {
  for (const TMenuCode& entry : kCodes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace kvrcrypt
