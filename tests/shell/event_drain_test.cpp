// The ending held back until the events handed to the page have run.
#include "shell/event_drain.hpp"

#include <gtest/gtest.h>

namespace mh::shell {
namespace {

// With nothing sent, end_after_pending runs the ending on the spot and leaves none waiting, so
// expire finds nothing to run.
TEST(EventDrain, WithNothingPendingTheEndingIsAtOnce) {
  EventDrain drain;
  int ends = 0;
  drain.end_after_pending([&] { ++ends; });
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(drain.ending());
  drain.expire();
  EXPECT_EQ(ends, 1);
}

TEST(EventDrain, TheEndingWaitsForTheLastPendingEvent) {
  EventDrain drain;
  int ends = 0;
  drain.sent();
  drain.sent();
  // Two sent, none ran: the ending is held, and each ran lowers pending by one until zero.
  drain.end_after_pending([&] { ++ends; });
  EXPECT_TRUE(drain.ending());
  EXPECT_EQ(ends, 0);
  drain.ran();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(drain.pending(), 1u);
  drain.ran();
  EXPECT_EQ(ends, 1);
  // Nothing ends twice: neither a late answer nor the deadline.
  drain.ran();
  drain.expire();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(drain.pending(), 0u);
}

TEST(EventDrain, EventsSentWhileEndingAreWaitedForToo) {
  EventDrain drain;
  int ends = 0;
  drain.sent();
  drain.end_after_pending([&] { ++ends; });
  // An event sent after the ending was asked raises the count again, so two ran calls are needed.
  drain.sent();
  drain.ran();
  EXPECT_EQ(ends, 0);
  drain.ran();
  EXPECT_EQ(ends, 1);
}

TEST(EventDrain, TheDeadlineEndsWhatAPageNeverAnswers) {
  EventDrain drain;
  int ends = 0;
  drain.sent();
  drain.end_after_pending([&] { ++ends; });
  // The deadline runs the held ending with one event still pending; the late ran adds no second
  // call.
  drain.expire();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(drain.ending());
  drain.ran();
  EXPECT_EQ(ends, 1);
}

TEST(EventDrain, EventsRunBeforeAnyEndingEndNothing) {
  EventDrain drain;
  drain.sent();
  drain.ran();
  EXPECT_FALSE(drain.ending());
  int ends = 0;
  drain.end_after_pending([&] { ++ends; });
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace mh::shell
