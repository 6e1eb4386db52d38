// What modrender prints: the --info report, the --trace lines, and the
// progress bar on a terminal.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "lib/modfile/module_file.h"
#include "lib/modplay/play.h"

namespace modrender {

// The module's header and the length of one pass (`pass`, as measured on
// `device`), or for a module that is not played, as much of its header as
// the file holds and `refusal`, the reason.
void PrintInfo(std::ostream& out, const std::string& path, const modfile::Module& m,
               const modplay::Report* pass, modplay::Card device, const std::string& refusal);

// The trace: a header line, then one line per row played (its time, order,
// pattern and row number as the song position advanced to them, and its
// four cells), and a line where each pass ends.
void PrintTraceHeader(std::ostream& out);
void PrintTraceRow(std::ostream& out, const modplay::Row& row);
void PrintPassEnd(std::ostream& out, uint32_t pass, double at_s);

// A progress bar drawn over itself on a terminal, and its removal.
void DrawProgress(std::ostream& err, double fraction, double at_s);
void ClearProgress(std::ostream& err);

}  // namespace modrender
