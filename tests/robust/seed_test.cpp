// The generated seed modules: they reach every effect command, and each one
// loads and plays on both paths with every check of the fuzz harness held.
// With POEM_FUZZ_SEED_DIR set, the seeds are also written into that folder
// (scripts/fuzz.sh seeds the fuzz corpora this way).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>

#include "fuzz/harness/facts.h"
#include "fuzz/harness/load.h"
#include "fuzz/harness/play.h"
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
    const fuzz::ModuleFacts f = fuzz::ReadFacts(seed.bytes, fuzz::Path::kSoftware);
    if (f.outcome != fuzz::Outcome::kLoaded) continue;
    for (int p = 0; p <= f.module.highest_pattern; ++p) {
      for (int row = 0; row < modfile::kRowCount; ++row) {
        for (int channel = 0; channel < modfile::kChannelCount; ++channel) {
          const modfile::Cell cell = f.module.cell(p, row, channel);
          effects.insert(cell.effect);
          if (cell.effect == 0xE) extended.insert(cell.param >> 4);
        }
      }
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
    for (fuzz::Path path : {fuzz::Path::kSoftware, fuzz::Path::kGus}) {
      EXPECT_EQ(fuzz::CheckLoad(seed.bytes, path), "");
      EXPECT_EQ(fuzz::CheckPlay(seed.bytes, path, 300), "");
    }
    if (seed_dir != nullptr) {
      std::ofstream out(std::filesystem::path(seed_dir) / seed.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                static_cast<std::streamsize>(seed.bytes.size()));
      EXPECT_TRUE(out.good()) << "cannot write into " << seed_dir;
    }
  }
}

// The loader fuzz target keeps one machine per path from input to input: on
// it, each seed and each seed cut short load as they do on a fresh machine.
TEST(FuzzSeeds, LoadOnAKeptMachineAsOnAFreshOne) {
  fuzz::LoadMachine software(fuzz::Path::kSoftware);
  fuzz::LoadMachine gus(fuzz::Path::kGus);
  for (const seeds::SeedModule& seed : AllSeeds()) {
    SCOPED_TRACE(seed.name);
    const std::span<const uint8_t> whole = seed.bytes;
    for (fuzz::LoadMachine* machine : {&software, &gus}) {
      EXPECT_EQ(fuzz::CheckLoad(whole, machine->path(), machine), "");
      EXPECT_EQ(fuzz::CheckLoad(whole.first(whole.size() / 2), machine->path(), machine), "");
    }
  }
}

}  // namespace
