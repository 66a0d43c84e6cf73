#pragma once
// One test world shared by the tests of a suite: started before the suite's
// first test, reset (counts, recent requests, fault plans) before each test and
// ended after its last. A world that does not come up fails each test with the
// reason.
//
//   class SessionTest : public testing::WorldSuite<SessionTest> {
//    public:
//     static std::string scenario() { return MH_SOURCE_DIR "/tests/game/session_world.json"; }
//   };

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_world.hpp"

namespace mh::testing {

template <typename Suite>
class WorldSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start_failure_.clear();
    world_ = TestWorld::start(Suite::scenario(), start_failure_);
  }
  static void TearDownTestSuite() { world_.reset(); }

  void SetUp() override {
    ASSERT_NE(world_, nullptr) << start_failure_;
    world_->reset();
  }

  static inline std::unique_ptr<TestWorld> world_;
  static inline std::string start_failure_;
};

}  // namespace mh::testing
