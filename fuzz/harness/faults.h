// The first thing a check found wrong, as one line of text.
#pragma once

#include <string>

namespace fuzz {

class Faults {
 public:
  // Keeps the first fault only: the later ones mostly follow from it.
  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...);
  bool any() const { return !text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace fuzz
