// Core tests that run the main thread's event loop need an application object: including this
// header gives the test program one for its whole run.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

namespace vyktest {

class QtCoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "client_core_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

inline const auto* const qtCoreEnvironment = ::testing::AddGlobalTestEnvironment(new QtCoreEnvironment);

}  // namespace vyktest
