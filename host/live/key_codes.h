// The window's keys as the simulated keyboard sends them (set 1 scan codes,
// with E0h before the keys of the enhanced keyboard): by the characters a
// person types, or by the keys' places.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace host {

// The codes of pressing (or, `released`, letting go of) `key` by its place
// (SDL's scancodes name the places of a US keyboard, whatever the host's
// layout); empty for a key the keyboard does not have.
std::vector<uint8_t> ScanCodesFor(SDL_Scancode key, bool released);

// Turns the window's key and text events into what the machine's US
// keyboard sends. A key that makes a character (the layout's text for it,
// Shift and AltGr included) goes as the keys that type that character on a
// US keyboard, Shift as that needs; any other key (Enter, the cursor keys,
// the function keys, the keypad, Shift, Ctrl, Alt, keys held with Ctrl or
// Alt, and a key whose character a US keyboard has no key for) goes by its
// place. By place only, every key goes by its place (as on a US layout).
// CapsLock goes by place only then: otherwise the host's layout has already
// applied it to the characters.
class KeyTranslator {
 public:
  explicit KeyTranslator(bool by_place) : by_place_(by_place) {}

  // A key pressed or let go; appends the machine's codes for it.
  void OnKey(const SDL_KeyboardEvent& key, std::vector<uint8_t>& codes);
  // The text the layout made of the key just pressed.
  void OnText(std::string_view utf8, std::vector<uint8_t>& codes);
  // A key whose text has not come `after_ms` after its press goes by place
  // (a key that makes no text by itself, such as a dead key).
  void Settle(uint32_t now_ms, std::vector<uint8_t>& codes, uint32_t after_ms = 40);
  // The key's press was the window's own (a paste): its release is too.
  void Swallow(SDL_Scancode key) { typed_.insert(key); }

  // Types `utf8` as a person would on the US keyboard, around whatever
  // modifier keys are held down: a line end (CR, LF or CR LF) is Enter, a
  // tab Tab; characters from 20h to 7Eh their keys. At most `max_characters`
  // are typed; the others are counted.
  struct Typed {
    size_t characters = 0;   // typed
    size_t without_key = 0;  // left out: the keyboard has no key for them
    size_t beyond = 0;       // left out: beyond max_characters
  };
  Typed TypeText(std::string_view utf8, size_t max_characters, std::vector<uint8_t>& codes);

 private:
  // A key by its place, with the modifiers held kept up to date.
  void ByPlace(SDL_Scancode key, bool released, std::vector<uint8_t>& codes);
  // The modifiers held on the machine let go of, or pressed again.
  void ReleaseModifiers(std::vector<uint8_t>& codes) const;
  void PressModifiers(std::vector<uint8_t>& codes) const;

  bool by_place_;
  // The key pressed whose text is awaited, and when.
  SDL_Scancode pending_ = SDL_SCANCODE_UNKNOWN;
  uint32_t pending_ms_ = 0;
  // Keys whose press went as text: their release sends nothing.
  std::set<SDL_Scancode> typed_;
  // Modifier keys the machine was told are down.
  std::set<SDL_Scancode> modifiers_;
};

}  // namespace host
