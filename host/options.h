// Command-line options of the front-ends.
#pragma once

namespace host {}  // namespace host
