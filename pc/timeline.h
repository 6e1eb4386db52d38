// The machine's log of what happened when: mode sets, BIOS waits, timer
// reprogramming, vector changes and the like, each stamped with virtual time.
// Frequent activity (retrace waits, DAC writes, display stores) is only
// counted and summed up in one entry before the next logged event.
//
// Each entry is data: a kind with its fields (pc::timeline::*); Format()
// prints the entries as the lines of --timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "pc/device.h"

namespace pc {

namespace timeline {

// A BIOS mode set that took: mode 03h or 13h (without bit 7), and the
// display memory accesses since the previous mode set.
struct ModeSet {
  uint8_t mode = 0;
  uint64_t display_accesses = 0;
  bool operator==(const ModeSet&) const = default;
};
// A BIOS mode set of a mode the VGA does not have (as asked, bit 7 too).
struct ModeRefused {
  uint8_t mode = 0;
  bool operator==(const ModeRefused&) const = default;
};
// A BIOS wait: as asked, and as long as it took to the microsecond (the
// timer's interrupts may run past its end).
struct Wait {
  uint32_t requested_us = 0;
  uint64_t waited_us = 0;
  bool operator==(const Wait&) const = default;
};
// The frequent activity since the previous entry, and the time it spans
// (0 when it is not worth telling).
struct Activity {
  uint64_t retrace_waits = 0;     // polls of 3DAh that saw a retrace begin
  uint64_t dac_index_writes = 0;  // writes to 3C8h
  uint64_t dac_values = 0;        // writes to 3C9h
  uint64_t display_stores = 0;    // stores into display memory
  Subticks span = 0;
  bool operator==(const Activity&) const = default;
};
// A CRT controller register written.
struct CrtcWrite {
  uint8_t index = 0;
  uint8_t value = 0;
  bool operator==(const CrtcWrite&) const = default;
};
// The PIT's counter 0 started afresh with a mode and a divisor (1..65536).
struct PitProgrammed {
  uint8_t mode = 0;
  uint32_t divisor = 0;
  bool operator==(const PitProgrammed&) const = default;
};
// A new divisor for counter 0 that takes effect at its next reload.
struct PitDivisorPending {
  uint32_t divisor = 0;
  bool operator==(const PitDivisorPending&) const = default;
};
// Whose handler an interrupt vector was set to.
enum class Handler : uint8_t { kNull, kBiosTimer, kProgram };
struct VectorSet {
  uint8_t vector = 0;
  Handler handler = Handler::kNull;
  bool operator==(const VectorSet&) const = default;
};
// DOS set date and set time, and whether DOS took them.
struct DosDate {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  bool accepted = false;
  bool operator==(const DosDate&) const = default;
};
struct DosTime {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
  bool accepted = false;
  bool operator==(const DosTime&) const = default;
};
// The program opened a file (as it named it) or failed to.
struct FileOpen {
  std::string name;
  bool opened = false;
  bool operator==(const FileOpen&) const = default;
};
// The program ended with a run-time error.
struct RunError {
  uint16_t code = 0;
  bool operator==(const RunError&) const = default;
};
// The host asked the program to end.
struct StopRequested {
  int exit_code = 0;
  bool operator==(const StopRequested&) const = default;
};
// The program ended, with its exit code.
struct ProgramEnd {
  int exit_code = 0;
  bool operator==(const ProgramEnd&) const = default;
};
// The timeline holds no more entries: later events are not recorded.
struct TimelineFull {
  bool operator==(const TimelineFull&) const = default;
};

}  // namespace timeline

// One logged event: one of the kinds above.
using TimelineEvent =
    std::variant<timeline::ModeSet, timeline::ModeRefused, timeline::Wait, timeline::Activity,
                 timeline::CrtcWrite, timeline::PitProgrammed, timeline::PitDivisorPending,
                 timeline::VectorSet, timeline::DosDate, timeline::DosTime, timeline::FileOpen,
                 timeline::RunError, timeline::StopRequested, timeline::ProgramEnd,
                 timeline::TimelineFull>;

// The kinds, in the order of TimelineEvent's alternatives.
enum class TimelineKind : uint8_t {
  kModeSet,
  kModeRefused,
  kWait,
  kActivity,
  kCrtcWrite,
  kPitProgrammed,
  kPitDivisorPending,
  kVectorSet,
  kDosDate,
  kDosTime,
  kFileOpen,
  kRunError,
  kStopRequested,
  kProgramEnd,
  kTimelineFull,
};

// The event as a line of the timeline shows it (without its time).
std::string TimelineText(const TimelineEvent& event);

struct TimelineEntry {
  Subticks time = 0;
  TimelineEvent event;
  // The same event again right after, with nothing between: counted here.
  uint32_t repeats = 1;
  Subticks last_time = 0;

  TimelineKind kind() const { return static_cast<TimelineKind>(event.index()); }
  // The event's fields when it is of kind T, else null.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&event);
  }
};

// Counters of the frequent things, bumped directly by the devices.
struct TimelineActivity {
  uint64_t retrace_waits = 0;     // polls of 3DAh that saw a retrace begin
  uint64_t dac_index_writes = 0;  // writes to 3C8h
  uint64_t dac_values = 0;        // writes to 3C9h
  uint64_t display_stores = 0;    // stores into display memory
  Subticks first = 0;             // time of the first counted retrace or DAC write
  Subticks last = 0;              // time of the last one
  bool any_timed = false;

  void Touch(Subticks time) {
    if (!any_timed) {
      first = time;
      any_timed = true;
    }
    last = time;
  }
};

class Timeline {
 public:
  static constexpr size_t kMaxEntries = 100000;

  // Appends an event; a summary of the activity counted since the previous
  // event comes first when there was any. An event equal to the one before
  // it (the same kind and fields) only counts up that entry.
  // An event that lasted (a wait) gives its end as `end_time`.
  void Log(Subticks time, TimelineEvent event, Subticks end_time = 0);

  // Told of every event as it is logged (on the machine's thread), for a
  // front-end that follows what the program does.
  void SetObserver(std::function<void(Subticks, const TimelineEvent&)> observer) {
    observer_ = std::move(observer);
  }

  TimelineActivity& activity() { return activity_; }
  const std::vector<TimelineEntry>& entries() const { return entries_; }
  // "  12.345 s  text" lines, one per entry; a repeated entry ends with
  // " (xN, the last at 12.345 s)".
  std::string Format() const;
  static std::string FormatSeconds(Subticks time);

 private:
  // Writes out the pending activity summary.
  void Flush(Subticks time);
  void Append(Subticks time, TimelineEvent event);

  std::vector<TimelineEntry> entries_;
  TimelineActivity activity_;
  bool overflowed_ = false;
  Subticks last_log_time_ = 0;
  std::function<void(Subticks, const TimelineEvent&)> observer_;
};

}  // namespace pc
