// The machine's log of what happened when: mode sets, BIOS waits, timer
// reprogramming, vector changes and the like, each stamped with virtual time.
// Frequent activity (retrace waits, DAC writes, display stores) is only
// counted and summed up in one line before the next logged event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/device.h"

namespace pc {

struct TimelineEntry {
  Subticks time = 0;
  std::string text;
  // The same event again right after, with nothing between: counted here.
  uint32_t repeats = 1;
  Subticks last_time = 0;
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
  // event comes first when there was any. An event that repeats the one
  // before it only counts up that entry.
  // An event that lasted (a wait) gives its end as `end_time`.
  void Log(Subticks time, std::string text, Subticks end_time = 0);
  // Writes out the pending activity summary (at the end of a run).
  void Flush(Subticks time);

  TimelineActivity& activity() { return activity_; }
  const std::vector<TimelineEntry>& entries() const { return entries_; }
  // "  12.345 s  text" lines, one per entry.
  std::string Format() const;
  static std::string FormatSeconds(Subticks time);

 private:
  void Append(Subticks time, std::string text);
  std::vector<TimelineEntry> entries_;
  TimelineActivity activity_;
  bool overflowed_ = false;
  Subticks last_log_time_ = 0;
};

}  // namespace pc
