#include "pc/timeline.h"

#include <cstdio>

namespace pc {

namespace {

double ToSeconds(Subticks time) {
  return static_cast<double>(time) / double(kSubticksPerSecond);
}

}  // namespace

std::string Timeline::FormatSeconds(Subticks time) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.3f s", ToSeconds(time));
  return text;
}

void Timeline::Append(Subticks time, std::string text) {
  last_log_time_ = time;
  if (!entries_.empty() && entries_.back().text == text) {
    ++entries_.back().repeats;
    entries_.back().last_time = time;
    return;
  }
  if (entries_.size() >= kMaxEntries) {
    if (!overflowed_) {
      overflowed_ = true;
      entries_.push_back({time, "(timeline full: later events not recorded)", 1, time});
    }
    return;
  }
  entries_.push_back({time, std::move(text), 1, time});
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
  // Starts with the first timed activity, else right after the last event.
  Subticks start = a.any_timed ? a.first : last_log_time_;
  Subticks end = a.any_timed && a.display_stores == 0 ? a.last : time;
  if (end > start) {
    char span[48];
    std::snprintf(span, sizeof span, " in %.3f s", ToSeconds(end - start));
    text += span;
  }
  Append(start, std::move(text));
  a = TimelineActivity{};
}

void Timeline::Log(Subticks time, std::string text, Subticks end_time) {
  Flush(time);
  Append(time, std::move(text));
  if (end_time > last_log_time_) last_log_time_ = end_time;
}

std::string Timeline::Format() const {
  std::string out;
  for (const TimelineEntry& e : entries_) {
    out += "  ";
    out += FormatSeconds(e.time);
    out += "  ";
    out += e.text;
    if (e.repeats > 1) {
      out += " (x" + std::to_string(e.repeats) + ", the last at ";
      char last[32];
      std::snprintf(last, sizeof last, "%.3f s)", ToSeconds(e.last_time));
      out += last;
    }
    out += '\n';
  }
  return out;
}

}  // namespace pc
