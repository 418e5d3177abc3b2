// A test with the dialog library loaded and a provider answering its dialogs.
#pragma once

#include <gtest/gtest.h>

#include "dlgload/dyn.h"
#include "ls/errors.h"
#include "test_owner.h"

template <class Provider>
struct ProvidedDialogs : ::testing::Test {
  TTestOwner owner{L"DialogTest.exe", L"software\\ostrel\\AMBRELTEST"};
  TOstrelDyn dyn{owner};
  Provider answer;

  void SetUp() override {
    ASSERT_TRUE(dyn.IsLoaded());
    ASSERT_TRUE(dyn.DYN_SetAnswerProvider(&Provider::Provide, &answer));
  }
  ~ProvidedDialogs() override { dyn.DYN_SetAnswerProvider(nullptr, nullptr); }
  TLSErrorInfo Error() {
    TLSErrorInfo info;
    GetLSError(owner->ErrHandler(), &info);
    return info;
  }
};
