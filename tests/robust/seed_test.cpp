// The generated seed modules: they reach every effect command, and each one
// loads and plays on both paths with every check of the fuzz harness held.
// With POEM_FUZZ_SEED_DIR set, the seeds are also written into that folder
// (scripts/fuzz.sh seeds the fuzz corpora this way).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/module_harness.h"
#include "robust/seed_modules.h"

namespace {

std::vector<seeds::SeedModule> AllSeeds() {
  return seeds::SeedModules(std::string(POEM_BINARY_DIR) + "/assets/poemtune.mod");
}

TEST(FuzzSeeds, ReachEveryEffectCommandAndBothForms) {
  const std::vector<seeds::SeedModule> all = AllSeeds();
  std::set<int> effects;
  std::set<int> extended;
  std::set<std::string> signatures;
  for (const seeds::SeedModule& seed : all) {
    ASSERT_GE(seed.bytes.size(), 1084u) << seed.name;
    signatures.insert(std::string(seed.bytes.begin() + 1080, seed.bytes.begin() + 1084));
    const fuzz::ModuleFacts f =
        fuzz::ReadFacts(seed.bytes.data(), seed.bytes.size(), fuzz::Path::kSoftware);
    if (f.outcome != fuzz::Outcome::kLoaded) continue;
    for (uint32_t at = f.pattern_offset; at < f.pattern_offset + 1024u * (f.highest_pattern + 1u);
         at += 4) {
      const int effect = seed.bytes[at + 2] & 0x0F;
      effects.insert(effect);
      if (effect == 0xE) extended.insert(seed.bytes[at + 3] >> 4);
    }
  }
  EXPECT_EQ(effects.size(), 16u);
  EXPECT_EQ(extended.size(), 16u);
  EXPECT_TRUE(signatures.count("M.K.") && signatures.count("FLT4"));
  EXPECT_GE(signatures.size(), 6u);  // and the 15-sample files' pattern bytes
}

TEST(FuzzSeeds, LoadAndPlayWithinTheLimitsOnBothPaths) {
  const char* seed_dir = std::getenv("POEM_FUZZ_SEED_DIR");
  for (const seeds::SeedModule& seed : AllSeeds()) {
    SCOPED_TRACE(seed.name);
    const uint8_t* data = seed.bytes.data();
    const size_t size = seed.bytes.size();
    for (fuzz::Path path : {fuzz::Path::kSoftware, fuzz::Path::kGus}) {
      EXPECT_EQ(fuzz::CheckLoad(data, size, path), "");
      EXPECT_EQ(fuzz::CheckPlay(data, size, path, 300), "");
    }
    if (seed_dir != nullptr) {
      std::ofstream out(std::filesystem::path(seed_dir) / seed.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      EXPECT_TRUE(out.good()) << "cannot write into " << seed_dir;
    }
  }
}

}  // namespace
