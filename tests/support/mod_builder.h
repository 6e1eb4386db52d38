// Builds four-channel module files in memory for tests: title, 15 or 31
// sample headers, song length, orders, signature, pattern cells and sample
// bytes. Every header field is set as stored in the file, so tests can also
// build modules that break the format's limits. TempDir holds the files a
// test machine reads as its DOS directory.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/modfile/module_file.h"

namespace test {

// The Amiga period of note n (0..35) at finetune 0.
inline uint16_t NotePeriod(int note) {
  return modfile::kNotePeriods.at(static_cast<size_t>(note));
}

// One sample header, fields as stored in the file (lengths in words for a
// 31-sample file; loop values in bytes for a 15-sample file).
struct SampleHeader {
  std::string name;
  uint16_t length_words = 0;
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint16_t loop_start = 0;
  uint16_t loop_length = 0;
};

class ModBuilder {
 public:
  // sample_count 31 writes the signature at 1080; 15 writes none.
  explicit ModBuilder(int sample_count = 31, std::string_view signature = "M.K.")
      : sample_count_(sample_count), signature_(signature), headers_(31), data_(31) {
    if (sample_count != 15 && sample_count != 31) {
      throw std::invalid_argument("ModBuilder: 15 or 31 samples");
    }
    if (signature_.size() != 4) {
      throw std::invalid_argument("ModBuilder: signature of 4 bytes");
    }
  }

  ModBuilder& SetTitle(std::string_view title) {
    title_.assign(title.substr(0, 20));
    return *this;
  }
  ModBuilder& SetSongLength(uint8_t length) {
    song_length_ = length;
    song_length_set_ = true;
    return *this;
  }
  ModBuilder& SetRestart(uint8_t restart) {
    restart_ = restart;
    return *this;
  }
  ModBuilder& SetOrder(int index, uint8_t pattern) {
    orders_.at(static_cast<size_t>(index)) = pattern;
    return *this;
  }
  // Sets the first orders and, unless set separately, the song length.
  ModBuilder& SetOrders(std::initializer_list<uint8_t> patterns) {
    size_t i = 0;
    for (uint8_t p : patterns) {
      orders_.at(i++) = p;
    }
    if (!song_length_set_) {
      song_length_ = static_cast<uint8_t>(patterns.size());
    }
    return *this;
  }
  // Number of patterns written; by default the highest order + 1.
  ModBuilder& SetPatternCount(int count) {
    pattern_count_ = count;
    return *this;
  }

  // Header and bytes of sample i (0-based); the bytes written to the file
  // need not match the header's length.
  ModBuilder& SetSample(int i, const SampleHeader& header, std::vector<uint8_t> bytes = {}) {
    headers_.at(static_cast<size_t>(i)) = header;
    data_.at(static_cast<size_t>(i)) = std::move(bytes);
    return *this;
  }
  // A sample whose header length matches its bytes (an even count).
  ModBuilder& SetSampleData(int i, std::vector<uint8_t> bytes, uint8_t volume = 64,
                            uint8_t finetune = 0) {
    SampleHeader h;
    h.length_words = static_cast<uint16_t>(bytes.size() / 2);
    h.volume = volume;
    h.finetune = finetune;
    return SetSample(i, h, std::move(bytes));
  }
  SampleHeader& Header(int i) { return headers_.at(static_cast<size_t>(i)); }

  // A cell in file form: sample 0..31, Amiga period 0..4095, effect 0..15.
  ModBuilder& SetCell(int pattern, int row, int channel, uint8_t sample, uint16_t period,
                      uint8_t effect, uint8_t param) {
    return SetRawCell(pattern, row, channel,
                      static_cast<uint8_t>((sample & 0x10) | ((period >> 8) & 0x0F)),
                      static_cast<uint8_t>(period & 0xFF),
                      static_cast<uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F)), param);
  }
  // A cell by note number (0..35 at finetune 0; -1 = no note).
  ModBuilder& SetNote(int pattern, int row, int channel, uint8_t sample, int note,
                      uint8_t effect = 0, uint8_t param = 0) {
    return SetCell(pattern, row, channel, sample, note < 0 ? 0 : NotePeriod(note), effect, param);
  }
  ModBuilder& SetRawCell(int pattern, int row, int channel, uint8_t b0, uint8_t b1, uint8_t b2,
                         uint8_t b3) {
    if (pattern < 0 || pattern > 255 || row < 0 || row > 63 || channel < 0 || channel > 3) {
      throw std::out_of_range("ModBuilder: cell outside the patterns");
    }
    if (static_cast<size_t>(pattern) >= patterns_.size()) {
      patterns_.resize(static_cast<size_t>(pattern) + 1, std::vector<uint8_t>(1024, 0));
    }
    uint8_t* cell =
        &patterns_[static_cast<size_t>(pattern)][static_cast<size_t>(row * 16 + channel * 4)];
    cell[0] = b0;
    cell[1] = b1;
    cell[2] = b2;
    cell[3] = b3;
    return *this;
  }

  int HighestOrder() const { return *std::max_element(orders_.begin(), orders_.end()); }

  // Offsets of the parts of the file.
  size_t HeaderOffset(int i) const { return 20 + 30 * static_cast<size_t>(i); }
  size_t SongLengthOffset() const { return 20 + 30 * static_cast<size_t>(sample_count_); }
  size_t PatternOffset(int p) const {
    return SongLengthOffset() + 2 + 128 + (sample_count_ == 31 ? 4 : 0) +
           1024 * static_cast<size_t>(p);
  }
  int PatternCount() const { return pattern_count_ >= 0 ? pattern_count_ : HighestOrder() + 1; }
  size_t SampleDataOffset() const { return PatternOffset(PatternCount()); }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    std::string title = title_;
    title.resize(20, '\0');
    out.insert(out.end(), title.begin(), title.end());
    for (int i = 0; i < sample_count_; ++i) {
      const SampleHeader& h = headers_[static_cast<size_t>(i)];
      std::string name = h.name;
      name.resize(22, '\0');
      out.insert(out.end(), name.begin(), name.end());
      PutWord(out, h.length_words);
      out.push_back(h.finetune);
      out.push_back(h.volume);
      PutWord(out, h.loop_start);
      PutWord(out, h.loop_length);
    }
    out.push_back(song_length_);
    out.push_back(restart_);
    out.insert(out.end(), orders_.begin(), orders_.end());
    if (sample_count_ == 31) {
      out.insert(out.end(), signature_.begin(), signature_.end());
    }
    for (int p = 0; p < PatternCount(); ++p) {
      if (static_cast<size_t>(p) < patterns_.size()) {
        out.insert(out.end(), patterns_[static_cast<size_t>(p)].begin(),
                   patterns_[static_cast<size_t>(p)].end());
      } else {
        out.insert(out.end(), 1024, 0);
      }
    }
    for (int i = 0; i < sample_count_; ++i) {
      out.insert(out.end(), data_[static_cast<size_t>(i)].begin(),
                 data_[static_cast<size_t>(i)].end());
    }
    return out;
  }

 private:
  static void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
  }

  int sample_count_;
  std::string signature_;
  std::string title_;
  uint8_t song_length_ = 1;
  bool song_length_set_ = false;
  uint8_t restart_ = 0x7F;
  std::array<uint8_t, 128> orders_{};
  int pattern_count_ = -1;
  std::vector<SampleHeader> headers_;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<std::vector<uint8_t>> patterns_;
};

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "poemtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("TempDir: cannot create a temporary folder");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes a file into the folder and returns its full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      throw std::runtime_error("TempDir: cannot write " + file.string());
    }
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test
