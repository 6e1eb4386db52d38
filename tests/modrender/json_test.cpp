// modrender's machine-readable results: JSON strings for any file name, and
// a result carried whole from a worker to the batch.
#include "apps/modrender/json.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/modrender/batch.h"

namespace {

TEST(ModrenderJson, StringsAreValidJsonWhateverTheName) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain.mod", "\"plain.mod\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"tab\tline\nend\r", "\"tab\\tline\\nend\\r\""},
      {std::string("nul\0bell\a", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5",
       "\"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB5\""},
      {"latin1 \xE9t\xE9", "\"latin1 \\ufffdt\\ufffd\""},  // not UTF-8
      {"cut \xE2\x99", "\"cut \\ufffd\\ufffd\""},          // a sequence broken off
      {"long \xC0\xAF", "\"long \\ufffd\\ufffd\""},        // an overlong form
      {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(modrender::JsonString(c.text), c.json) << c.text;
}

TEST(ModrenderJson, AResultComesThroughFromItsWorkerWhole) {
  modrender::FileResult r;
  r.input = "songs/a:b 12:.mod";  // colons and digits, as the fields are counted by them
  r.output = "out/a.flac";
  r.code = 65;
  r.message = "\"songs/a:b 12:.mod\": it is cut short";
  r.notes = {"one", ""};
  r.info = "File:   x\nTitle:  \"y\"\n";
  r.pass_s = 39.0625;
  r.length_s = 78.125;
  r.passes = 2;
  r.samples = 1259700;
  r.rate_hz = 16124;
  r.effects = {"0", "E9"};
  r.limits = {{"LoopClipped", 3}, {"MissingSampleBytes", 10}};
  const std::string bytes = modrender::SerializeResult(r);
  modrender::FileResult back;
  ASSERT_TRUE(modrender::DeserializeResult(bytes, back));
  EXPECT_EQ(modrender::ResultJson(back), modrender::ResultJson(r));
  EXPECT_EQ(back.info, r.info);
  // A worker that ended half-way through sending is told apart.
  for (size_t cut : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(modrender::DeserializeResult(bytes.substr(0, cut), back)) << cut;
  }
}

}  // namespace
