// The one real server the peer-session test programs share: started before their first test,
// with a short gateway wait so that a partner that never comes fails fast, and stopped after
// the last. Each test uses users of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "server_fixture.h"

namespace peertest {

class TPeerServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = std::make_unique<vyktest::TempProgramFolder>();
    server = std::make_unique<vyktest::ServerProcess>(*folder);
    server->Env["VYK_GATEWAY_WAIT_MS"] = "5000";
    server->Start();
    ASSERT_TRUE(server->WaitForLog("INFO Messenger Server started.")) << folder->TodayLog();
    ASSERT_TRUE(server->WaitForLog("INFO Gateway Server started.")) << folder->TodayLog();
    ASSERT_TRUE(server->WaitForLog("INFO Secure Gateway Server started.")) << folder->TodayLog();
  }
  void TearDown() override {
    if (server) EXPECT_EQ(server->Stop(), 0);
    server.reset();
    folder.reset();
  }
  std::unique_ptr<vyktest::TempProgramFolder> folder;
  std::unique_ptr<vyktest::ServerProcess> server;
};

// Registers the environment with the test program; call once, at namespace scope.
inline TPeerServerEnvironment* AddPeerServer() {
  return static_cast<TPeerServerEnvironment*>(::testing::AddGlobalTestEnvironment(new TPeerServerEnvironment));
}

}  // namespace peertest
