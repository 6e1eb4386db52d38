// Console reading, the run-time error report, and the module file access.
#include "pc/dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/platform.h"
#include "pc_fixture.h"
#include "support/mod_builder.h"

namespace {

using pctest::TestMachine;

struct ReadCase {
  const char* input;
  int code;                   // exit code of the run
  std::vector<int32_t> read;  // numbers read (each read followed by a line skip)
};

TEST(Console, ReadsWholeNumbersLikePascal) {
  const ReadCase cases[] = {
      {"3\n", 0, {3}},
      {"259\n", 0, {259}},
      {"12 34\n5\n", 0, {12, 5}},  // the rest of the line is dropped
      {"  \n\n 7\n", 0, {7}},      // blanks and line ends ahead are skipped
      {"\t+8\r\n", 0, {8}},
      {"-253\n", 0, {-253}},
      {"", 0, {0, 0}},  // end of input reads 0
      {"2147483647\n-2147483648\n", 0, {2147483647, INT32_MIN}},
      {"abc\n", 106, {}},
      {"12abc\n", 106, {}},
      {"-\n", 106, {}},
      {"99999999999\n", 106, {}},
      {"2147483648\n", 106, {}},
      {"1\nx\n", 106, {1}},
  };
  for (const ReadCase& c : cases) {
    TestMachine t({}, c.input);
    std::vector<int32_t> got;
    int code = t.Run([&] {
      for (int i = 0; i < 2; ++i) {
        got.push_back(ConsoleReadInteger());
        ConsoleSkipLine();
        if (got.size() == c.read.size() && c.code == 0) break;
      }
    });
    EXPECT_EQ(code, c.code) << '"' << c.input << '"';
    EXPECT_EQ(got, c.read) << '"' << c.input << '"';
    if (c.code == 106) {
      EXPECT_NE(t.out.str().find("Runtime error 106"), std::string::npos);
    }
  }
}

TEST(Console, WritesGoToTheConsoleOutput) {
  TestMachine t;
  t.Run([] {
    ConsoleWriteLine("Choose");
    ConsoleWrite("Choice: ");
    ConsoleFlush();
  });
  EXPECT_EQ(t.out.str(), "Choose\nChoice: ");
}

TEST(DosName, OnlyPlainEightDotThreeNames) {
  for (const char* good : {"poemtune.mod", "POEMTUNE.MOD", "A", "A.B", "X_1-2.$$$", "NAME."}) {
    EXPECT_TRUE(pc::IsValidDosName(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "../x.mod", "a/b", "a\\b", "C:X.MOD", "TOOLONGNAME.MOD",
                          "A.MODS", "A.B.C", "A B.MOD", ".hidden", "x*.mod", "x?.mod"}) {
    EXPECT_FALSE(pc::IsValidDosName(bad)) << bad;
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path() / "PoemTune.Mod", std::ios::binary) << "0123456789";
    std::ofstream(dir.path() / "long_file_name.mod", std::ios::binary) << "x";
    std::filesystem::create_directory(dir.path() / "SUB");
    config.dos_directory = dir.path().string();
  }
  test::TempDir dir;
  pc::MachineConfig config;
};

TEST_F(FilesTest, OpensByCaseInsensitiveDosNameAndReads) {
  TestMachine t(config);
  int code = t.Run([&] {
    EXPECT_FALSE(FileOpen("missing.mod"));
    EXPECT_FALSE(FileOpen("SUB"));                 // a folder is not a file
    EXPECT_FALSE(FileOpen("long_file_name.mod"));  // not a DOS name
    EXPECT_FALSE(FileOpen("../PoemTune.Mod"));
    ASSERT_TRUE(FileOpen("poemtune.mod"));
    uint8_t buffer[4] = {};
    FileSeek(6);
    FileRead(buffer, 4);
    EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
    FileSeek(2);
    FileReadFar(0x3000, 0xFFFE, 3);  // wraps inside the segment
    EXPECT_EQ(PeekByte(0x3000, 0xFFFE), '2');
    EXPECT_EQ(PeekByte(0x3000, 0x0000), '4');
    FileClose();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FilesTest, ReadingPastTheEndIsDiskReadError) {
  TestMachine t(config);
  uint8_t buffer[16] = {};
  EXPECT_EQ(t.Run([&] {
    FileOpen("POEMTUNE.MOD");
    FileSeek(100);  // a seek past the end succeeds, as DOS
    FileRead(buffer, 1);
  }),
            100);
  EXPECT_NE(t.out.str().find("Runtime error 100"), std::string::npos);
  TestMachine t2(config);
  EXPECT_EQ(t2.Run([&] {
    FileOpen("POEMTUNE.MOD");
    FileRead(buffer, 11);
  }),
            100);
  TestMachine t3(config);
  EXPECT_EQ(t3.Run([&] { FileRead(buffer, 1); }), 103);  // no file open
}

TEST_F(FilesTest, FilesHeldInMemoryAreFoundBeforeTheFolder) {
  config.dos_files = {{"POEMTUNE.MOD", {'a', 'b', 'c'}}, {"OTHER.MOD", {'z'}}};
  TestMachine t(config);
  uint8_t buffer[3] = {};
  EXPECT_EQ(t.Run([&] {
    ASSERT_TRUE(FileOpen("poemtune.mod"));
    FileRead(buffer, 3);
    FileClose();
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
    // Another set of files: the folder's file shows through again.
    t.machine.dos().files().ReplaceMemoryFiles({{"OTHER.MOD", {'y'}}});
    ASSERT_TRUE(FileOpen("OTHER.MOD"));
    FileRead(buffer, 1);
    EXPECT_EQ(buffer[0], 'y');
    ASSERT_TRUE(FileOpen("POEMTUNE.MOD"));
    FileRead(buffer, 3);
    EXPECT_EQ(std::string(buffer, buffer + 3), "012");
    FileClose();
    t.machine.dos().files().ReplaceMemoryFiles({});
    EXPECT_FALSE(FileOpen("OTHER.MOD"));
  }),
            0);
}

}  // namespace
