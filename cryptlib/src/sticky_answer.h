// The answer to a yes/no/all question that one operation may ask again and
// again (an existing target, a write-protected source, an empty file, a file
// that could not be pasted or wiped): once the user answered "to all", went
// on or cancelled, that answer stands for every later question and nobody is
// asked again; a plain yes or no answers one question only.
#pragma once

#include <optional>

#include "kvr/cryptapi.h"

namespace kvrcrypt {

class TStickyAnswer {
 public:
  enum class TVerdict { Yes, No, GoOn, Cancel };

  // remembered: an answer given before (a KVRCryptEvent; the options record
  // carries them from one request to the next). Yes or no: nothing stands yet.
  explicit TStickyAnswer(int remembered = KVRCRYPT_EVENT_NO) : answer_(remembered) {}

  // The answer that stands, else ask()'s (a KVRCryptEvent), which is kept.
  template <class Ask>
  TVerdict Get(Ask&& ask) {
    if (!Stands()) answer_ = ask();
    return VerdictOf(answer_);
  }
  // A yes or a no as true or false; an answer that ends the run (went on or
  // cancelled) sets `cancel` and gives nothing.
  template <class Ask>
  std::optional<bool> YesOrNo(Ask&& ask, bool& cancel) {
    switch (Get(ask)) {
      case TVerdict::Yes:
        return true;
      case TVerdict::No:
        return false;
      case TVerdict::GoOn:
      case TVerdict::Cancel:
        break;
    }
    cancel = true;
    return std::nullopt;
  }
  bool Stands() const { return answer_ != KVRCRYPT_EVENT_YES && answer_ != KVRCRYPT_EVENT_NO; }
  // The last answer, for the options record.
  int Value() const { return answer_; }

  // An answer of no meaning cancels.
  static TVerdict VerdictOf(int answer) {
    switch (answer) {
      case KVRCRYPT_EVENT_YES:
      case KVRCRYPT_EVENT_YES_ALL:
        return TVerdict::Yes;
      case KVRCRYPT_EVENT_NO:
      case KVRCRYPT_EVENT_NO_ALL:
        return TVerdict::No;
      case KVRCRYPT_EVENT_GO_ON:
        return TVerdict::GoOn;
      default:
        return TVerdict::Cancel;
    }
  }

 private:
  int answer_;
};

}  // namespace kvrcrypt
