// Many modules at once (and one without -o): each rendered or inspected in a
// process of its own (a fork of this one, so that whatever one module's
// render does cannot reach the batch or the others' results; a fork costs
// about 2 ms a module), up to -j at a time; a line per module and a
// summary, or a JSON object per module, in the order given; the exit code
// of the first module that failed. Outputs are written under temporary
// names in a hidden folder beside them until complete, so that a signal,
// which ends every worker, leaves nothing half-written.
#pragma once

#include <string>

#include "apps/modrender/render.h"
#include "apps/modrender/run.h"

namespace modrender {

int RunBatch(const Options& options, const Streams& streams);

// A result as a worker hands it to the batch, and back (false when the
// bytes are not a whole result).
std::string SerializeResult(const FileResult& result);
bool DeserializeResult(const std::string& bytes, FileResult& result);

}  // namespace modrender
