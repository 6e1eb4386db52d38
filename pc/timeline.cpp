#include "pc/timeline.h"

#include <cstdio>

namespace pc {

namespace {

double ToSeconds(Subticks time) {
  return static_cast<double>(time) / (double(kPitHz) * kSubticksPerTick);
}

}  // namespace

std::string Timeline::FormatSeconds(Subticks time) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.3f s", ToSeconds(time));
  return text;
}

void Timeline::Append(Subticks time, std::string text) {
  if (entries_.size() >= kMaxEntries) {
    if (!overflowed_) {
      overflowed_ = true;
      entries_.push_back({time, "(timeline full: later events not recorded)"});
    }
    return;
  }
  entries_.push_back({time, std::move(text)});
}

void Timeline::Flush(Subticks time) {
  TimelineActivity& a = activity_;
  if (a.retrace_waits == 0 && a.dac_index_writes == 0 && a.dac_values == 0 &&
      a.display_stores == 0) {
    return;
  }
  std::string text;
  auto add = [&text](uint64_t count, const char* what) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(count);
    text += ' ';
    text += what;
  };
  add(a.retrace_waits, "retrace waits");
  add(a.dac_index_writes, "DAC index writes");
  add(a.dac_values, "DAC values");
  add(a.display_stores, "display stores");
  Subticks start = a.any_timed ? a.first : time;
  if (a.any_timed && a.last > a.first) {
    char span[48];
    std::snprintf(span, sizeof span, " over %.3f s", ToSeconds(a.last - a.first));
    text += span;
  }
  Append(start, std::move(text));
  a = TimelineActivity{};
}

void Timeline::Log(Subticks time, std::string text) {
  Flush(time);
  Append(time, std::move(text));
}

std::string Timeline::Format() const {
  std::string out;
  for (const TimelineEntry& e : entries_) {
    out += "  ";
    out += FormatSeconds(e.time);
    out += "  ";
    out += e.text;
    out += '\n';
  }
  return out;
}

}  // namespace pc
