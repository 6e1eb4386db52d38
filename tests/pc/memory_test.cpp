// The address space and the heap.
#include <gtest/gtest.h>

#include "driver/platform.h"
#include "pc/heap.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

TEST(Heap, BlocksAreParagraphAlignedFirstFitAndMerge) {
  pc::Heap heap(0x1000, 0x3000);  // 128 KiB
  uint16_t a, b, c;
  ASSERT_EQ(heap.Allocate(100, a), pc::Heap::Result::kOk);
  ASSERT_EQ(heap.Allocate(64000, b), pc::Heap::Result::kOk);
  ASSERT_EQ(heap.Allocate(1, c), pc::Heap::Result::kOk);
  EXPECT_EQ(a, 0x1000);
  EXPECT_EQ(b, 0x1007);  // 100 bytes take 7 paragraphs
  EXPECT_EQ(c, 0x1007 + 4000);
  // A hole left by a freed block is reused first.
  ASSERT_EQ(heap.Release(a, 0, 100), pc::Heap::Result::kOk);
  uint16_t d;
  ASSERT_EQ(heap.Allocate(16, d), pc::Heap::Result::kOk);
  EXPECT_EQ(d, 0x1000);
  // Freeing everything merges back into one range.
  ASSERT_EQ(heap.Release(d, 0, 16), pc::Heap::Result::kOk);
  ASSERT_EQ(heap.Release(c, 0, 1), pc::Heap::Result::kOk);
  EXPECT_EQ(heap.free_ranges(), 2u);
  ASSERT_EQ(heap.Release(b, 0, 64000), pc::Heap::Result::kOk);
  EXPECT_EQ(heap.free_ranges(), 1u);
  EXPECT_EQ(heap.LargestFree(), 0x2000u * 16);
}

TEST(Heap, RefusesWhatItCannotGiveOrDidNotGive) {
  pc::Heap heap(0x1000, 0x1000 + 4096);  // 64 KiB
  uint16_t seg;
  EXPECT_EQ(heap.Allocate(65535, seg), pc::Heap::Result::kNoMemory);
  ASSERT_EQ(heap.Allocate(65534, seg), pc::Heap::Result::kOk);
  EXPECT_EQ(heap.Allocate(16, seg), pc::Heap::Result::kNoMemory);
  EXPECT_EQ(heap.LargestFree(), 0u);
  EXPECT_EQ(heap.Release(0x1000, 0, 65534), pc::Heap::Result::kOk);
  EXPECT_EQ(heap.Release(0x1000, 0, 16), pc::Heap::Result::kInvalidBlock);  // twice
  EXPECT_EQ(heap.Release(0x1000, 8, 16), pc::Heap::Result::kInvalidBlock);  // not a block start
  EXPECT_EQ(heap.Release(0x0800, 0, 16), pc::Heap::Result::kInvalidBlock);  // outside
}

TEST(Machine, HeapSizeFollowsConventionalMemory) {
  TestMachine full;
  EXPECT_GT(full.machine.dos().MemMaxAvail(), 500u * 1024);
  EXPECT_LE(full.machine.dos().MemMaxAvail(), 640u * 1024 - 100 * 1024);

  pc::MachineConfig small;
  small.memory_kib = 160;  // 60 KiB of heap
  TestMachine t(small);
  uint16_t segment = 0;
  int code = t.Run([&] {
    EXPECT_EQ(MemMaxAvail(), 60u * 1024);
    FarPtr p = MemAlloc(1000);
    segment = p.segment;
    EXPECT_EQ(p.offset, 0);
    MemAlloc(64000);
    ADD_FAILURE() << "MemAlloc returned";
  });
  EXPECT_EQ(code, 203);
  EXPECT_EQ(segment, pc::kHeapFirstParagraph);
  EXPECT_NE(t.out.str().find("Runtime error 203"), std::string::npos);
}

TEST(Machine, FreeingAForeignBlockIsAnInvalidPointerError) {
  TestMachine t;
  EXPECT_EQ(t.Run([] { MemFree(FarPtr{0, 0x1234}, 16); }), 204);
}

TEST(Machine, AddressesWrapInsideTheMegabyte) {
  TestMachine t;
  t.Run([] {
    PokeByte(0xFFFF, 0x0010, 0x5A);  // FFFF:0010 is linear 100000h = 0
    EXPECT_EQ(PeekByte(0x0000, 0x0000), 0x5A);
    PokeWord(0x2000, 0xFFFF, 0x1234);  // the high byte wraps to offset 0 of the segment
    EXPECT_EQ(PeekByte(0x2000, 0xFFFF), 0x34);
    EXPECT_EQ(PeekByte(0x2000, 0x0000), 0x12);
    FillBytes(0x3000, 0xFFFE, 4, 0x77);
    EXPECT_EQ(PeekByte(0x3000, 0x0001), 0x77);
    EXPECT_EQ(PeekByte(0x3000, 0x0002), 0x00);
    PokeWord(0x4000, 0, 0xBEEF);
    MoveWords(0x4000, 0, 0x5000, 0xFFFE, 2);
    EXPECT_EQ(PeekWord(0x5000, 0xFFFE), 0xBEEF);
  });
}

TEST(Machine, OnlyDisplayMemoryCostsTime) {
  TestMachine t;
  t.Run([&] {
    pc::Subticks start = t.machine.now_subticks();
    FillBytes(0x2000, 0, 60000, 1);
    EXPECT_EQ(t.machine.now_subticks(), start);
    FillBytes(0xA000, 0, 1000, 1);
    EXPECT_EQ(t.machine.now_subticks() - start, 1000 * t.machine.display_cost());
  });
  pc::MachineConfig fast;
  fast.cpu_speed = 2.0;
  TestMachine twice(fast);
  EXPECT_EQ(twice.machine.display_cost() * 2, t.machine.display_cost());
}

TEST(Machine, EveryDisplayMemoryAccessIsCountedAndCharged) {
  // Each access of display memory (A0000h..BFFFFh), a load or a store, a
  // byte or a word, counts once in display_accesses() and costs the
  // display's time; conventional memory and what lies above display memory
  // count nothing and cost nothing.
  struct Case {
    const char* what;
    void (*access)();
    uint64_t accesses;
  };
  const Case cases[] = {
      {"a byte loaded from A000h", [] { PeekByte(0xA000, 10); }, 1},
      {"a byte loaded from text memory", [] { PeekByte(0xB800, 10); }, 1},
      {"a word loaded", [] { PeekWord(0xA000, 10); }, 1},
      {"a byte stored", [] { PokeByte(0xA000, 10, 1); }, 1},
      {"a word stored", [] { PokeWord(0xA000, 10, 1); }, 1},
      {"ten bytes filled", [] { FillBytes(0xA000, 0, 10, 1); }, 10},
      {"four words moved within display memory", [] { MoveWords(0xA000, 0, 0xA000, 100, 4); }, 8},
      {"four words moved into display memory", [] { MoveWords(0x2000, 0, 0xA000, 0, 4); }, 4},
      {"four words moved out of display memory", [] { MoveWords(0xA000, 0, 0x2000, 0, 4); }, 4},
      {"a byte loaded from conventional memory", [] { PeekByte(0x2000, 10); }, 0},
      {"a word loaded from conventional memory", [] { PeekWord(0x2000, 10); }, 0},
      {"a byte loaded above display memory", [] { PeekByte(0xC000, 10); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    t.Run([&] {
      const uint64_t before = t.machine.display_accesses();
      const pc::Subticks start = t.machine.now_subticks();
      c.access();
      EXPECT_EQ(t.machine.display_accesses() - before, c.accesses);
      EXPECT_EQ(t.machine.now_subticks() - start, c.accesses * t.machine.display_cost());
    });
  }
}

}  // namespace
