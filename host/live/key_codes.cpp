#include "host/live/key_codes.h"

#include "pc/typist.h"

namespace host {

namespace {

struct Code {
  uint8_t make;
  bool extended;
};

Code CodeFor(SDL_Scancode key) {
  if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
    static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return {kLetters[key - SDL_SCANCODE_A], false};
  }
  if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) {
    return {uint8_t(0x02 + (key - SDL_SCANCODE_1)), false};
  }
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
    return {uint8_t(0x3B + (key - SDL_SCANCODE_F1)), false};
  }
  switch (key) {
    case SDL_SCANCODE_RETURN:
      return {0x1C, false};
    case SDL_SCANCODE_ESCAPE:
      return {0x01, false};
    case SDL_SCANCODE_BACKSPACE:
      return {0x0E, false};
    case SDL_SCANCODE_TAB:
      return {0x0F, false};
    case SDL_SCANCODE_SPACE:
      return {0x39, false};
    case SDL_SCANCODE_MINUS:
      return {0x0C, false};
    case SDL_SCANCODE_EQUALS:
      return {0x0D, false};
    case SDL_SCANCODE_LEFTBRACKET:
      return {0x1A, false};
    case SDL_SCANCODE_RIGHTBRACKET:
      return {0x1B, false};
    case SDL_SCANCODE_BACKSLASH:
      return {0x2B, false};
    case SDL_SCANCODE_NONUSHASH:
      return {0x2B, false};
    case SDL_SCANCODE_SEMICOLON:
      return {0x27, false};
    case SDL_SCANCODE_APOSTROPHE:
      return {0x28, false};
    case SDL_SCANCODE_GRAVE:
      return {0x29, false};
    case SDL_SCANCODE_COMMA:
      return {0x33, false};
    case SDL_SCANCODE_PERIOD:
      return {0x34, false};
    case SDL_SCANCODE_SLASH:
      return {0x35, false};
    case SDL_SCANCODE_NONUSBACKSLASH:
      return {0x56, false};
    case SDL_SCANCODE_CAPSLOCK:
      return {0x3A, false};
    case SDL_SCANCODE_F11:
      return {0x57, false};
    case SDL_SCANCODE_F12:
      return {0x58, false};
    case SDL_SCANCODE_SCROLLLOCK:
      return {0x46, false};
    case SDL_SCANCODE_NUMLOCKCLEAR:
      return {0x45, false};
    case SDL_SCANCODE_LSHIFT:
      return {0x2A, false};
    case SDL_SCANCODE_RSHIFT:
      return {0x36, false};
    case SDL_SCANCODE_LCTRL:
      return {0x1D, false};
    case SDL_SCANCODE_RCTRL:
      return {0x1D, true};
    case SDL_SCANCODE_LALT:
      return {0x38, false};
    case SDL_SCANCODE_RALT:
      return {0x38, true};
    case SDL_SCANCODE_KP_MULTIPLY:
      return {0x37, false};
    case SDL_SCANCODE_KP_MINUS:
      return {0x4A, false};
    case SDL_SCANCODE_KP_PLUS:
      return {0x4E, false};
    case SDL_SCANCODE_KP_PERIOD:
      return {0x53, false};
    case SDL_SCANCODE_KP_0:
      return {0x52, false};
    case SDL_SCANCODE_KP_1:
      return {0x4F, false};
    case SDL_SCANCODE_KP_2:
      return {0x50, false};
    case SDL_SCANCODE_KP_3:
      return {0x51, false};
    case SDL_SCANCODE_KP_4:
      return {0x4B, false};
    case SDL_SCANCODE_KP_5:
      return {0x4C, false};
    case SDL_SCANCODE_KP_6:
      return {0x4D, false};
    case SDL_SCANCODE_KP_7:
      return {0x47, false};
    case SDL_SCANCODE_KP_8:
      return {0x48, false};
    case SDL_SCANCODE_KP_9:
      return {0x49, false};
    case SDL_SCANCODE_KP_ENTER:
      return {0x1C, true};
    case SDL_SCANCODE_KP_DIVIDE:
      return {0x35, true};
    case SDL_SCANCODE_INSERT:
      return {0x52, true};
    case SDL_SCANCODE_DELETE:
      return {0x53, true};
    case SDL_SCANCODE_HOME:
      return {0x47, true};
    case SDL_SCANCODE_END:
      return {0x4F, true};
    case SDL_SCANCODE_PAGEUP:
      return {0x49, true};
    case SDL_SCANCODE_PAGEDOWN:
      return {0x51, true};
    case SDL_SCANCODE_UP:
      return {0x48, true};
    case SDL_SCANCODE_DOWN:
      return {0x50, true};
    case SDL_SCANCODE_LEFT:
      return {0x4B, true};
    case SDL_SCANCODE_RIGHT:
      return {0x4D, true};
    default:
      return {0, false};
  }
}

}  // namespace

std::vector<uint8_t> ScanCodesFor(SDL_Scancode key, bool released) {
  const Code code = CodeFor(key);
  if (code.make == 0) return {};
  const uint8_t byte = static_cast<uint8_t>(code.make | (released ? 0x80 : 0));
  if (code.extended) return {0xE0, byte};
  return {byte};
}

namespace {

bool IsModifierKey(SDL_Scancode key) {
  return key == SDL_SCANCODE_LSHIFT || key == SDL_SCANCODE_RSHIFT || key == SDL_SCANCODE_LCTRL ||
         key == SDL_SCANCODE_RCTRL || key == SDL_SCANCODE_LALT || key == SDL_SCANCODE_RALT;
}

void Append(std::vector<uint8_t>& codes, const std::vector<uint8_t>& more) {
  codes.insert(codes.end(), more.begin(), more.end());
}

// The next character of `text` from `at` (which moves past it); a byte that
// starts no well-formed character counts as one character of its own.
char32_t NextCharacter(std::string_view text, size_t& at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const int length = first < 0x80           ? 1
                     : (first >> 5) == 0x6  ? 2
                     : (first >> 4) == 0xE  ? 3
                     : (first >> 3) == 0x1E ? 4
                                            : 0;
  if (length == 0 || at + size_t(length) > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? first : first & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(at + size_t(i));
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  at += size_t(length);
  return c;
}

bool TypedOnAUsKeyboard(char32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

}  // namespace

void KeyTranslator::OnKey(const SDL_KeyboardEvent& key, std::vector<uint8_t>& codes) {
  const SDL_Scancode place = key.keysym.scancode;
  const bool released = key.type == SDL_KEYUP;
  // A key that still waits for its text made none.
  Settle(key.timestamp, codes, 0);
  if (by_place_) return ByPlace(place, released, codes);
  if (place == SDL_SCANCODE_CAPSLOCK) return;  // the layout applies it to the text
  if (released) {
    if (typed_.erase(place) == 0) ByPlace(place, true, codes);
    return;
  }
  const SDL_Keycode sym = key.keysym.sym;
  const bool character = sym >= 0x20 && sym != 0x7F && (sym & SDLK_SCANCODE_MASK) == 0;
  if (character && (key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0) {
    pending_ = place;
    pending_ms_ = key.timestamp;
    return;
  }
  ByPlace(place, false, codes);
}

void KeyTranslator::OnText(std::string_view utf8, std::vector<uint8_t>& codes) {
  // Without a key waiting: the text of a key that went by its place (the
  // keypad's digits).
  if (pending_ == SDL_SCANCODE_UNKNOWN) return;
  const SDL_Scancode place = pending_;
  pending_ = SDL_SCANCODE_UNKNOWN;
  std::vector<uint8_t> typed;
  for (size_t at = 0; at < utf8.size();) {
    const char32_t c = NextCharacter(utf8, at);
    if (TypedOnAUsKeyboard(c)) Append(typed, pc::KeystrokeFor(static_cast<uint8_t>(c)));
  }
  if (typed.empty()) return ByPlace(place, false, codes);  // no key of the US keyboard makes it
  ReleaseModifiers(codes);
  Append(codes, typed);
  PressModifiers(codes);
  typed_.insert(place);
}

void KeyTranslator::Settle(uint32_t now_ms, std::vector<uint8_t>& codes, uint32_t after_ms) {
  if (pending_ == SDL_SCANCODE_UNKNOWN || now_ms - pending_ms_ < after_ms) return;
  const SDL_Scancode place = pending_;
  pending_ = SDL_SCANCODE_UNKNOWN;
  ByPlace(place, false, codes);
}

KeyTranslator::Typed KeyTranslator::TypeText(std::string_view utf8, size_t max_characters,
                                             std::vector<uint8_t>& codes) {
  Typed typed;
  ReleaseModifiers(codes);
  for (size_t at = 0; at < utf8.size();) {
    char32_t c = NextCharacter(utf8, at);
    if (c == '\r' && at < utf8.size() && utf8[at] == '\n') ++at;  // CR LF: one line end
    if (c == '\r') c = '\n';
    if (c != '\n' && c != '\t' && !TypedOnAUsKeyboard(c)) {
      ++typed.without_key;
    } else if (typed.characters == max_characters) {
      ++typed.beyond;
    } else {
      Append(codes, pc::KeystrokeFor(static_cast<uint8_t>(c)));
      ++typed.characters;
    }
  }
  PressModifiers(codes);
  return typed;
}

void KeyTranslator::ByPlace(SDL_Scancode key, bool released, std::vector<uint8_t>& codes) {
  Append(codes, ScanCodesFor(key, released));
  if (!IsModifierKey(key)) return;
  if (released) {
    modifiers_.erase(key);
  } else {
    modifiers_.insert(key);
  }
}

void KeyTranslator::ReleaseModifiers(std::vector<uint8_t>& codes) const {
  for (SDL_Scancode key : modifiers_) Append(codes, ScanCodesFor(key, true));
}

void KeyTranslator::PressModifiers(std::vector<uint8_t>& codes) const {
  for (SDL_Scancode key : modifiers_) Append(codes, ScanCodesFor(key, false));
}

}  // namespace host
