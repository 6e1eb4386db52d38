#include "pc/dos.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/bios_data.h"

namespace pc {

namespace {

// Ticks since midnight for a time of day: 1193182 / 65536 ticks a second,
// rounded up so that the time reads back as set (plus less than a tick).
uint32_t TicksFromTime(uint32_t hundredths_of_day) {
  uint64_t ticks = (uint64_t{hundredths_of_day} * kPitHz + 65536ull * 100 - 1) / (65536ull * 100);
  return static_cast<uint32_t>(std::min<uint64_t>(ticks, bios_data::kTicksPerDay - 1));
}

bool IsDosNameChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* RunErrorText(uint16_t code) {
  switch (code) {
    case 2:
      return "file not found";
    case 100:
      return "disk read error";
    case 103:
      return "file not open";
    case 106:
      return "invalid numeric format";
    case 203:
      return "heap overflow";
    case 204:
      return "invalid pointer operation";
    default:
      return nullptr;
  }
}

}  // namespace

std::string RunErrorMessage(uint16_t code) {
  std::string text = "Runtime error " + std::to_string(code);
  if (const char* what = RunErrorText(code)) text += std::string(": ") + what;
  return text;
}

DosClock::DosClock(uint8_t* memory, const CivilTime& power_on) : memory_(memory) {
  year_ = static_cast<uint16_t>(power_on.year);
  month_ = static_cast<uint8_t>(power_on.month);
  day_ = static_cast<uint8_t>(power_on.day);
  set_ticks(TicksFromTime(static_cast<uint32_t>(
      (power_on.hours * 3600 + power_on.minutes * 60 + power_on.seconds) * 100)));
  BiosData(memory_).byte(bios_data::kMidnightFlag) = 0;
}

uint32_t DosClock::ticks() const {
  return BiosData(memory_).dword(bios_data::kTickCount);
}

void DosClock::set_ticks(uint32_t ticks) {
  BiosData(memory_).set_dword(bios_data::kTickCount, ticks);
}

uint8_t DosClock::SetDate(uint16_t year, uint8_t month, uint8_t day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return 0xFF;
  }
  year_ = year;
  month_ = month;
  day_ = day;
  return 0x00;
}

uint8_t DosClock::SetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths) {
  if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return 0xFF;
  uint32_t of_day = ((hours * 60u + minutes) * 60u + seconds) * 100u + hundredths;
  set_ticks(TicksFromTime(of_day));
  BiosData(memory_).byte(bios_data::kMidnightFlag) = 0;
  return 0x00;
}

DosDateTime DosClock::Now() {
  uint8_t& midnight = BiosData(memory_).byte(bios_data::kMidnightFlag);
  if (midnight != 0) {
    midnight = 0;
    int y, m, d;
    CivilFromDays(DaysFromCivil(year_, month_, day_) + 1, y, m, d);
    year_ = static_cast<uint16_t>(y);
    month_ = static_cast<uint8_t>(m);
    day_ = static_cast<uint8_t>(d);
  }
  uint32_t t = ticks();
  if (t >= bios_data::kTicksPerDay) t = bios_data::kTicksPerDay - 1;
  uint64_t hundredths = uint64_t{t} * 65536 * 100 / kPitHz;
  DosDateTime now;
  now.year = year_;
  now.month = month_;
  now.day = day_;
  now.hours = static_cast<uint8_t>(hundredths / 360000);
  now.minutes = static_cast<uint8_t>(hundredths / 6000 % 60);
  now.seconds = static_cast<uint8_t>(hundredths / 100 % 60);
  now.hundredths = static_cast<uint8_t>(hundredths % 100);
  return now;
}

bool IsValidDosName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string::npos) return false;
  for (char c : base + ext) {
    if (!IsDosNameChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

DosFiles::~DosFiles() {
  if (file_) std::fclose(file_);
}

bool DosFiles::Open(const std::string& dos_name) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  memory_ = nullptr;
  if (!IsValidDosName(dos_name)) return false;
  std::string wanted = Upper(dos_name);
  for (const DosMemoryFile& file : memory_files_) {
    if (Upper(file.name) == wanted && IsValidDosName(file.name)) {
      memory_ = &file.bytes;
      position_ = 0;
      return true;
    }
  }
  if (directory_.empty()) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!IsValidDosName(name) || Upper(name) != wanted) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    file_ = std::fopen(it->path().string().c_str(), "rb");
    return file_ != nullptr;
  }
  return false;
}

void DosFiles::ReplaceMemoryFiles(std::vector<DosMemoryFile> memory_files) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  memory_ = nullptr;
  memory_files_ = std::move(memory_files);
}

int DosFiles::Seek(uint32_t position) {
  if (memory_) {
    position_ = position;
    return 0;
  }
  if (!file_) return 103;
  // Seeking past the end is allowed; the next read then fails.
  if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) return 100;
  return 0;
}

int DosFiles::Read(uint8_t* target, uint16_t count, uint16_t* got) {
  if (got) *got = 0;
  if (memory_) {
    const uint64_t size = memory_->size();
    const size_t read =
        position_ >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, size - position_));
    if (read > 0) std::memcpy(target, memory_->data() + position_, read);
    position_ += read;
    if (got) *got = static_cast<uint16_t>(read);
    return read == count ? 0 : 100;
  }
  if (!file_) return 103;
  size_t read = std::fread(target, 1, count, file_);
  if (got) *got = static_cast<uint16_t>(read);
  if (read != count) return 100;
  return 0;
}

int DosFiles::Close() {
  if (memory_) {
    memory_ = nullptr;
    return 0;
  }
  if (!file_) return 103;
  std::fclose(file_);
  file_ = nullptr;
  return 0;
}

}  // namespace pc
