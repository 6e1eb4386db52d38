#include "lib/poemplay/module.h"

#include <utility>

#include "host/common/status.h"

namespace poemplay {

namespace {

// The bytes a module is short of, when what is missing lies in its last
// sample with bytes only (the file holds every pattern, every sample before
// that one and at least its first byte): 0 otherwise.
uint64_t MissingFromLastSample(const modfile::Module& m) {
  if (!m.header_complete || m.samples.empty()) return 0;
  int last = -1;
  for (int i = 0; i < static_cast<int>(m.samples.size()); ++i) {
    if (m.samples[static_cast<size_t>(i)].length_bytes() > 0) last = i;
  }
  if (last < 0) return 0;
  const uint64_t size = m.bytes.size();
  if (size <= m.sample_offset(last) || size >= m.needed_bytes()) return 0;
  return m.needed_bytes() - size;
}

void Judge(Prepared& p, const modfile::Verdict& verdict) {
  switch (verdict.playability) {
    case modfile::Playability::kPlayable:
      p.code = 0;
      p.reason.clear();
      break;
    case modfile::Playability::kRefused:
      p.code = host::exit_code::kRefused;
      p.reason = verdict.reason;
      break;
    case modfile::Playability::kNotAModule:
      p.code = host::exit_code::kNotAModule;
      p.reason = verdict.reason;
      break;
  }
}

}  // namespace

Prepared Prepare(std::vector<uint8_t> file, bool strict) {
  Prepared p;
  p.bytes = std::move(file);
  modfile::Verdict verdict = modfile::Inspect(modfile::Read(p.bytes));
  if (verdict.playability == modfile::Playability::kNotAModule && !strict) {
    // The missing bytes play as silence (the player's own loader would end
    // the program with error 100).
    if (const uint64_t missing = MissingFromLastSample(modfile::Read(p.bytes)); missing > 0) {
      std::vector<uint8_t> padded(p.bytes);
      padded.resize(p.bytes.size() + missing, 0);
      const modfile::Verdict padded_verdict = modfile::Inspect(modfile::Read(padded));
      if (padded_verdict.playability == modfile::Playability::kPlayable) {
        p.bytes = std::move(padded);
        p.missing_bytes = missing;
        verdict = padded_verdict;
      }
    }
  }
  Judge(p, verdict);
  return p;
}

std::string MissingBytesNote(uint64_t missing_bytes) {
  return "its last sample is cut short by " + std::to_string(missing_bytes) + " byte" +
         (missing_bytes == 1 ? "" : "s") + "; the missing bytes play as silence";
}

}  // namespace poemplay
