// The ring index arithmetic, case by case across the wrap.

#include <gtest/gtest.h>

#include "commport/Ring.h"

namespace {

using commport::RingPieces;
using commport::RingRun;

// Each row is one call on a ring of size bytes whose oldest held byte sits at pos, with used bytes
// held, asked to move count bytes. expected is the start index, then the length of the piece
// before the ring end, then the length of the piece after the wrap.
struct Case {
  const char* name;
  unsigned long size, pos, used, count;
  RingPieces expected;
};

TEST(RingTest, PutFillsTheFreeRegionOnly) {
  // Writing starts at the tail, (pos + used) mod size, and takes at most size - used bytes. With
  // size 8, pos 2 and used 3 the tail is 5: three bytes fit before the end and two after the wrap,
  // up to pos, so count 10 gives {5, 3, 2}.
  const Case cases[] = {
      {"empty ring takes what fits", 8, 0, 0, 10, {0, 8, 0}},
      {"free region wraps: 2 at the end, 3 at the start", 8, 6, 0, 5, {6, 2, 3}},
      {"second piece stops at the position", 8, 2, 3, 10, {5, 3, 2}},
      {"fits before the end", 8, 2, 3, 2, {5, 2, 0}},
      {"exactly up to the end", 8, 2, 3, 3, {5, 3, 0}},
      {"tail wrapped: free run between tail and position", 8, 5, 5, 10, {2, 3, 0}},
      {"tail exactly at the end", 8, 3, 5, 10, {0, 3, 0}},
      {"full ring takes nothing", 8, 3, 8, 4, {3, 0, 0}},
      {"full ring at position 0", 8, 0, 8, 1, {0, 0, 0}},
      {"count 0", 8, 6, 1, 0, {7, 0, 0}},
      {"ring of size 0", 0, 0, 0, 5, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commport::PlanPut(c.size, c.pos, c.used, c.count), c.expected) << c.name;
  }
}

TEST(RingTest, TakeHandsOutHeldBytesOldestFirst) {
  // Reading starts at pos and takes at most used bytes. With pos 6 and used 5, two bytes lie
  // before the end and three after the wrap; a smaller count trims the second piece first.
  const Case cases[] = {
      {"held bytes wrap: 2 at the end, 3 at the start", 8, 6, 5, 10, {6, 2, 3}},
      {"caller wants fewer than the first piece", 8, 6, 5, 1, {6, 1, 0}},
      {"caller wants exactly the first piece", 8, 6, 5, 2, {6, 2, 0}},
      {"second piece limited by the caller", 8, 6, 5, 4, {6, 2, 2}},
      {"held bytes end exactly at the end", 8, 6, 2, 8, {6, 2, 0}},
      {"no wrap, fewer held than wanted", 8, 1, 3, 8, {1, 3, 0}},
      {"no wrap, more held than wanted", 8, 1, 3, 2, {1, 2, 0}},
      {"full ring", 8, 3, 8, 8, {3, 5, 3}},
      {"count 0 takes nothing", 8, 6, 5, 0, {6, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commport::PlanTake(c.size, c.pos, c.used, c.count), c.expected) << c.name;
  }
}

TEST(RingTest, FreeRunStartsAtTheTail) {
  EXPECT_EQ(commport::FreeRun(2048, 2000, 0), (RingRun{2000, 48}));
  // Here the tail falls exactly on the end and wraps to 0, so the run reaches up to pos: 2000
  // bytes.
  EXPECT_EQ(commport::FreeRun(2048, 2000, 48), (RingRun{0, 2000}));
  // The tail is 2000 + 100 - 2048 = 52, and the free run stops at pos 2000, giving 1948 bytes.
  EXPECT_EQ(commport::FreeRun(2048, 2000, 100), (RingRun{52, 1948}));
  EXPECT_EQ(commport::FreeRun(8, 3, 8), (RingRun{3, 0}));
  EXPECT_EQ(commport::FreeRun(8, 0, 0), (RingRun{0, 8}));
  EXPECT_EQ(commport::FreeRun(0, 0, 0), (RingRun{0, 0}));
}

TEST(RingTest, QueuedRunEndsAtTheQueueOrTheRingEnd) {
  // The queued run never crosses the ring end: from pos 6 with 5 held it stops after 2.
  EXPECT_EQ(commport::QueuedRun(8, 6, 5), (RingRun{6, 2}));
  EXPECT_EQ(commport::QueuedRun(8, 0, 5), (RingRun{0, 5}));
  EXPECT_EQ(commport::QueuedRun(8, 3, 5), (RingRun{3, 5}));
  EXPECT_EQ(commport::QueuedRun(8, 0, 8), (RingRun{0, 8}));
}

TEST(RingTest, AdvanceWrapsOnce) {
  EXPECT_EQ(commport::Advance(8, 6, 2), 0u);
  // The size is subtracted at most once: 6 + 5 = 11 becomes 3, and 6 + 2 = 8 lands on 0, not 8.
  EXPECT_EQ(commport::Advance(8, 6, 5), 3u);
  EXPECT_EQ(commport::Advance(8, 6, 1), 7u);
  EXPECT_EQ(commport::Advance(8, 0, 8), 0u);
  EXPECT_EQ(commport::Advance(0, 0, 0), 0u);
}

}  // namespace
