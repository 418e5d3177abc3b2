#include "ambrel/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Whether a string's whole buffer, its spare room too, holds only zeros.
template <class Char>
bool BufferIsZero(const std::basic_string<Char>& text) {
  const Char* data = text.data();
  for (size_t i = 0; i < text.capacity(); ++i) {
    if (data[i] != Char()) return false;
  }
  return true;
}

// Short texts sit inside the string object and are copied, not handed over,
// when moved: what stays behind must be wiped as well as what is handed on.
TEST(Secret, WhatIsLeftBehindIsWiped) {
  for (const std::string& text : {std::string("pw"), std::string(200, 'x')}) {
    std::string source = text;
    ambrel::Secret taken(std::move(source));
    EXPECT_EQ(taken.str(), text);
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(BufferIsZero(source)) << text.size();

    ambrel::Secret moved(std::move(taken));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(BufferIsZero(taken.str())) << text.size();

    ambrel::Secret assigned(std::string_view("an older, longer password than the next"));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.str(), text);
    EXPECT_TRUE(BufferIsZero(moved.str())) << text.size();
  }
}

TEST(Secret, ResizeWipesTheOldTextAndGivesZeroedRoom) {
  ambrel::WideSecret secret(std::wstring_view(L"a wide password of some length"));
  wchar_t* room = secret.Resize(4);
  EXPECT_EQ(secret.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(room[i], L'\0');
  EXPECT_TRUE(BufferIsZero(secret.str()));
  room[0] = L'k';
  EXPECT_EQ(secret.view(), std::wstring_view(L"k\0\0\0", 4));

  std::wstring text = L"a long text that left its content behind";
  text.resize(3);
  ambrel::WipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(BufferIsZero(text));
}

}  // namespace
