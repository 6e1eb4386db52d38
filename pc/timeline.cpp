/*
 * Collects logged events as typed entries and turns them into text only on request. Log first has
 * Flush write the activity counted so far as a summary entry, then appends the event itself, so
 * entries stay in the order things happened. Append folds repeats and enforces the size limit. For
 * printing, TimelineText picks the Text overload that matches the event's type, and Format adds
 * times and repeat counts.
 */
#include "pc/timeline.h"

#include <cstdarg>
#include <cstdio>

#include "pc/dos.h"

namespace pc {

namespace {

// TimelineEntry::kind() casts the variant's index to TimelineKind. This compares only the number
// of kinds, so the order of both lists has to be kept in step by hand.
static_assert(std::variant_size_v<TimelineEvent> ==
                  static_cast<size_t>(TimelineKind::kTimelineFull) + 1,
              "one kind for each alternative of TimelineEvent");

double ToSeconds(Subticks time) {
  return static_cast<double>(time) / double(kSubticksPerSecond);
}

// Cuts the result at 127 characters, so it suits only text of bounded length; file names are
// joined as strings instead.
[[gnu::format(printf, 1, 2)]] std::string Printed(const char* format, ...) {
  char text[128];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

const char* Verdict(bool accepted) {
  return accepted ? "accepted" : "refused";
}

std::string Text(const timeline::ModeSet& e) {
  return Printed("mode %02Xh set (%llu display accesses since the last mode set)", e.mode,
                 static_cast<unsigned long long>(e.display_accesses));
}
std::string Text(const timeline::ModeRefused& e) {
  return Printed("mode %02Xh refused (not supported)", e.mode);
}
std::string Text(const timeline::Wait& e) {
  // The remainder is padded to three digits: 2005 us prints as 2.005 ms.
  const std::string waited =
      Printed("(%llu.%03llu ms)", static_cast<unsigned long long>(e.waited_us / 1000),
              static_cast<unsigned long long>(e.waited_us % 1000));
  // Whole milliseconds print without decimals: 2000 us gives "wait 2 ms", 1500 us gives "wait
  // 1.500 ms".
  if (e.requested_us % 1000 == 0) return Printed("wait %u ms ", e.requested_us / 1000) + waited;
  return Printed("wait %.3f ms ", e.requested_us / 1000.0) + waited;
}
std::string Text(const timeline::Activity& e) {
  std::string text;
  // Counters at zero are left out, and the comma goes only between items that are printed.
  auto add = [&text](uint64_t count, const char* what) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(count);
    text += ' ';
    text += what;
  };
  add(e.retrace_waits, "retrace waits");
  add(e.dac_index_writes, "DAC index writes");
  add(e.dac_values, "DAC values");
  add(e.display_stores, "display stores");
  if (e.span > 0) text += Printed(" in %.3f s", ToSeconds(e.span));
  return text;
}
std::string Text(const timeline::CrtcWrite& e) {
  return Printed("CRTC %02Xh := %02Xh", e.index, e.value);
}
std::string Text(const timeline::PitProgrammed& e) {
  return Printed("PIT counter 0: mode %u, divisor %u (%.3f Hz)", e.mode, e.divisor,
                 double(kPitHz) / e.divisor);
}
std::string Text(const timeline::PitDivisorPending& e) {
  return Printed("PIT counter 0: divisor %u from the next reload", e.divisor);
}
std::string Text(const timeline::VectorSet& e) {
  const char* handler = e.handler == timeline::Handler::kBiosTimer ? "BIOS timer handler"
                        : e.handler == timeline::Handler::kProgram ? "program handler"
                                                                   : "null";
  return Printed("INT %02Xh vector := %s", e.vector, handler);
}
std::string Text(const timeline::DosDate& e) {
  return Printed("DOS date := %04u-%02u-%02u (%s)", e.year, e.month, e.day, Verdict(e.accepted));
}
std::string Text(const timeline::DosTime& e) {
  return Printed("DOS time := %02u:%02u:%02u.%02u (%s)", e.hours, e.minutes, e.seconds,
                 e.hundredths, Verdict(e.accepted));
}
std::string Text(const timeline::FileOpen& e) {
  return "file open \"" + e.name + "\" " + (e.opened ? "(opened)" : "(failed)");
}
std::string Text(const timeline::RunError& e) {
  return RunErrorMessage(e.code);
}
std::string Text(const timeline::StopRequested& e) {
  return "stop requested, exit code " + std::to_string(e.exit_code);
}
std::string Text(const timeline::ProgramEnd& e) {
  return "program end, exit code " + std::to_string(e.exit_code);
}
std::string Text(const timeline::TimelineFull&) {
  return "(timeline full: later events not recorded)";
}

}  // namespace

std::string TimelineText(const TimelineEvent& event) {
  // Each alternative of TimelineEvent needs a Text overload above, or this does not compile.
  return std::visit([](const auto& e) { return Text(e); }, event);
}

std::string Timeline::FormatSeconds(Subticks time) {
  return Printed("%6.3f s", ToSeconds(time));
}

void Timeline::Append(Subticks time, TimelineEvent event) {
  // Set even when the event is folded or dropped below, since Flush may use it as the start of the
  // next activity.
  last_log_time_ = time;
  // Checked before the size limit, so a full timeline still counts repeats of its last entry. The
  // entry keeps its first time and only last_time moves.
  if (!entries_.empty() && entries_.back().event == event) {
    ++entries_.back().repeats;
    entries_.back().last_time = time;
    return;
  }
  if (entries_.size() >= kMaxEntries) {
    // The closing marker goes in once, beyond the limit, so at most kMaxEntries + 1 entries exist.
    if (!overflowed_) {
      overflowed_ = true;
      entries_.push_back({time, timeline::TimelineFull{}, 1, time});
    }
    return;
  }
  entries_.push_back({time, std::move(event), 1, time});
}

void Timeline::Flush(Subticks time) {
  TimelineActivity& a = activity_;
  if (a.retrace_waits == 0 && a.dac_index_writes == 0 && a.dac_values == 0 &&
      a.display_stores == 0) {
    return;
  }
  // Starts with the first timed activity, else right after the last event.
  Subticks start = a.any_timed ? a.first : last_log_time_;
  // Display stores carry no time of their own, so when there are any the span runs up to the event
  // being logged. Without them it ends at the last retrace or DAC write.
  Subticks end = a.any_timed && a.display_stores == 0 ? a.last : time;
  Append(start, timeline::Activity{a.retrace_waits, a.dac_index_writes, a.dac_values,
                                   a.display_stores, end > start ? end - start : 0});
  // Starts the counters afresh, so that no activity is summed up twice.
  a = TimelineActivity{};
}

void Timeline::Log(Subticks time, TimelineEvent event, Subticks end_time) {
  // Must come before Append: the summary belongs ahead of the event, and it also keeps equal
  // events with activity between them from being folded.
  Flush(time);
  // Called before the event is moved away below. The observer also hears of events that are folded
  // or dropped, but not of activity summaries.
  if (observer_) observer_(time, event);
  Append(time, std::move(event));
  // After a wait from 1 s to 3 s, untimed activity that follows is counted from 3 s, not from 1 s.
  if (end_time > last_log_time_) last_log_time_ = end_time;
}

// Shows recorded entries only; activity still being counted appears once a later event is logged.
std::string Timeline::Format() const {
  std::string out;
  for (const TimelineEntry& e : entries_) {
    out += "  ";
    out += FormatSeconds(e.time);
    out += "  ";
    out += TimelineText(e.event);
    if (e.repeats > 1) {
      out += " (x" + std::to_string(e.repeats) + ", the last at ";
      out += Printed("%.3f s)", ToSeconds(e.last_time));
    }
    out += '\n';
  }
  return out;
}

}  // namespace pc
