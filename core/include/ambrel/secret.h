// Secrets held as text (passwords, as UTF-8 for the formats or wide for the
// Windows calls): wiped whenever they are replaced and when they go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ambrel {

// Overwrites memory with zeros in a way the compiler cannot drop.
void WipeMemory(void* data, size_t size);

// Wipes a string's whole buffer, its spare room too (where an earlier, longer
// content or a moved-away one may linger), and empties it.
template <class Char>
void WipeString(std::basic_string<Char>& text) noexcept {
  text.resize(text.capacity());  // within the capacity: no allocation
  WipeMemory(text.data(), text.size() * sizeof(Char));
  text.clear();
}

// A secret text. Moves, never copies; the moved-from one is left wiped.
template <class Char>
class BasicSecret {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  BasicSecret() = default;
  // Takes the text over and wipes what is left in the argument.
  explicit BasicSecret(String&& text) noexcept : text_(std::move(text)) { WipeString(text); }
  explicit BasicSecret(View text) : text_(text) {}
  BasicSecret(BasicSecret&& other) noexcept : text_(std::move(other.text_)) { WipeString(other.text_); }
  BasicSecret& operator=(BasicSecret&& other) noexcept {
    if (this != &other) {
      WipeString(text_);
      text_ = std::move(other.text_);
      WipeString(other.text_);
    }
    return *this;
  }
  BasicSecret(const BasicSecret&) = delete;
  BasicSecret& operator=(const BasicSecret&) = delete;
  ~BasicSecret() { WipeString(text_); }

  const String& str() const { return text_; }
  View view() const { return text_; }
  const Char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  // Room for size characters to be filled in place (by a call that writes
  // into a buffer): the old text is wiped first, the room is zeros.
  Char* Resize(size_t size) {
    WipeString(text_);
    text_.resize(size);
    return text_.data();
  }
  Char* data() { return text_.data(); }
  void Wipe() noexcept { WipeString(text_); }

 private:
  String text_;
};

using Secret = BasicSecret<char>;
using WideSecret = BasicSecret<wchar_t>;

}  // namespace ambrel
