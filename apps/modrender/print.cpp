#include "apps/modrender/print.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "apps/modrender/options.h"

namespace modrender {

namespace {

std::string CellText(const std::array<uint8_t, 4>& cell) {
  char text[16];
  const uint8_t effect = cell[2] & 0x0F;
  if (effect == 0 && cell[3] == 0) {
    std::snprintf(text, sizeof text, "%s %02u ...", modfile::NoteName(cell[1]).c_str(), cell[0]);
  } else {
    std::snprintf(text, sizeof text, "%s %02u %X%02X", modfile::NoteName(cell[1]).c_str(), cell[0],
                  effect, cell[3]);
  }
  if (cell[0] == 0) {
    text[4] = '-';
    text[5] = '-';
  }
  return text;
}

}  // namespace

void PrintTraceRow(std::ostream& trace, const modplay::Row& row) {
  char head[64];
  std::snprintf(head, sizeof head, "%9.3f  %3u  %3u  %2u", row.at_s, row.order, row.pattern,
                row.row);
  std::string line = head;
  if (row.has_cells) {
    for (const std::array<uint8_t, 4>& cell : row.cells) line += " | " + CellText(cell);
  }
  trace << line << "\n";
}

void PrintTraceHeader(std::ostream& out) {
  // Each column as wide as its rows' (a cell is "C-2 01 A0F").
  out << "     time  ord  pat row | channel 0  | channel 1  | channel 2  | channel 3\n";
}

void PrintPassEnd(std::ostream& out, uint32_t pass, double at_s) {
  char text[96];
  std::snprintf(text, sizeof text, "--- pass %u ends; the order list starts again at %.3f s", pass,
                at_s);
  out << text << "\n";
}

void PrintInfo(std::ostream& out, const std::string& path, const modfile::Module& m,
               const modplay::Report* pass, modplay::Card device, const std::string& refusal) {
  char line[160];
  out << "File:         " << path << " (" << m.bytes.size() << " bytes)\n";
  if (m.header_complete) {
    out << "Title:        \"" << m.title << "\"\n";
  }
  if (m.sample_count == 0 || !m.header_complete) {
    // What the bytes hold is all there is to show.
    if (!m.signature_text.empty()) {
      out << "Signature:    \"" << m.signature_text << "\" at byte 1080\n";
    }
  } else {
    out << "Format:       " << m.sample_count << " samples";
    if (m.sample_count == 31) out << ", signature \"" << m.signature_text << "\"";
    out << "\n";
    std::snprintf(line, sizeof line, "Song length:  %d order%s (restart byte %d)\n", m.song_length,
                  m.song_length == 1 ? "" : "s", m.restart);
    out << line;
    out << "Orders:      ";
    for (int i = 0; i < std::min<int>(m.song_length, 128); ++i) out << " " << int(m.orders[i]);
    out << "\n";
    std::snprintf(line, sizeof line, "Patterns:     %d (0 to %d)\n", m.highest_pattern + 1,
                  m.highest_pattern);
    out << line;
    out << "Samples:\n";
    out << "   #  name                      length  loop start  loop length  finetune  volume\n";
    for (size_t i = 0; i < m.samples.size(); ++i) {
      const modfile::SampleHeader& s = m.samples[i];
      if (s.length_bytes() == 0 && s.name.empty()) continue;
      const int finetune =
          (s.finetune & 0x0F) >= 8 ? (s.finetune & 0x0F) - 16 : (s.finetune & 0x0F);
      const bool looped = s.loop_length_bytes() >= 3;
      char loop_start[16] = "-";
      char loop_length[16] = "-";
      if (looped) {
        std::snprintf(loop_start, sizeof loop_start, "%u", s.loop_start_bytes());
        std::snprintf(loop_length, sizeof loop_length, "%u", s.loop_length_bytes());
      }
      std::snprintf(line, sizeof line, "  %2zu  %-22.22s  %8u  %10s  %11s  %+8d  %6u\n", i + 1,
                    s.name.c_str(), s.length_bytes(), loop_start, loop_length, finetune, s.volume);
      out << line;
    }
  }
  if (!refusal.empty()) {
    out << "Not played:   " << refusal << "\n";
    return;
  }
  if (!pass) return;
  const char* card = device == modplay::Card::kGus ? "Gravis UltraSound" : "Sound Blaster";
  if (pass->pass_s >= 0) {
    std::snprintf(line, sizeof line,
                  "One pass:     %.3f s on the %s (then the order list starts again)\n",
                  pass->pass_s, card);
  } else {
    std::snprintf(line, sizeof line,
                  "One pass:     the order list did not start again within %.0f s on the %s\n",
                  kLongest_s, card);
  }
  out << line;
}

void DrawProgress(std::ostream& err, double fraction, double at_s) {
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  char text[96];
  std::snprintf(text, sizeof text, "\r[%s] %3d%%  %8.1f s", bar.c_str(),
                static_cast<int>(fraction * 100 + 0.5), at_s);
  err << text << std::flush;
}

void ClearProgress(std::ostream& err) {
  err << "\r" << std::string(50, ' ') << "\r" << std::flush;
}

}  // namespace modrender
