// The stream engine: a stream that starts at a frame gives the frames a
// stream from the start gives there (what a seek builds on).
#include "lib/poemplay/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/mod_builder.h"

namespace {

std::vector<uint8_t> Song() {
  test::ModBuilder mod;
  std::vector<uint8_t> saw(200);
  for (size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<uint8_t>(i * 5);
  mod.SetSampleData(0, saw, 50);
  mod.SetOrders({0});
  for (int row = 0; row < 64; row += 3) mod.SetNote(0, row, row % 4, 1, row % 36);
  return mod.Bytes();
}

std::vector<uint8_t> ReadAll(poemplay::Stream& stream) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> block(4096 * stream.format().frame_bytes());
  for (;;) {
    const size_t got = stream.Read(block.data(), 4096);
    all.insert(all.end(), block.begin(), block.begin() + long(got * stream.format().frame_bytes()));
    if (got < 4096) return all;
  }
}

TEST(PoemplayStream, FromAFrameGivesTheFramesFromTheStartGiveThere) {
  const auto module = std::make_shared<const poemplay::Prepared>(poemplay::Prepare(Song(), false));
  ASSERT_TRUE(module->playable());
  for (const modplay::Card card : {modplay::Card::kSoundBlaster, modplay::Card::kGus}) {
    for (const uint32_t rate_hz : {0u, 44100u}) {
      SCOPED_TRACE(testing::Message() << int(card) << " " << rate_hz);
      poemplay::Settings settings;
      settings.card = card;
      settings.rate_hz = rate_hz;
      poemplay::Stream whole(module, settings, true);
      const std::vector<uint8_t> all = ReadAll(whole);
      ASSERT_TRUE(whole.ended());
      EXPECT_EQ(whole.outcome().code, 0);
      const size_t frame_bytes = whole.format().frame_bytes();
      for (const uint64_t from :
           {uint64_t{1}, uint64_t{12345}, uint64_t{all.size() / frame_bytes}}) {
        poemplay::Stream later(module, settings, true, from);
        const std::vector<uint8_t> tail = ReadAll(later);
        EXPECT_TRUE(tail == std::vector<uint8_t>(all.begin() + long(from * frame_bytes), all.end()))
            << from;
      }
    }
  }
}

}  // namespace
