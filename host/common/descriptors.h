// The standard descriptors at start-up.
#pragma once

namespace host {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their number (a WAV file written as
// standard output, a pipe read as the console). Call first thing in main.
void SecureStandardDescriptors();

}  // namespace host
