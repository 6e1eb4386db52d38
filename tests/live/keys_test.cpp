// The window's keys on their way to the machine: what a person types on any
// layout arrives as the characters typed (or, asked for, by the keys'
// places), a paste types the clipboard's text, and bursts of any length
// wait on the host's side and reach the machine's keyboard as it has room,
// every key in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/live/key_codes.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/typist.h"
#include "support/fixed_rtc.h"
#include "support/sanitizers.h"

namespace {

// A machine with a live keyboard given `codes` at once, its program reading
// `lines` lines with DOS's line input: what the program read, and what the
// keyboard and the BIOS lost on the way.
struct Typed {
  std::string text;
  uint64_t lost_codes = 0;
  uint64_t keys_dropped = 0;
  int code = -1;
};

Typed TypeInto(const std::vector<uint8_t>& codes, size_t lines) {
  std::istringstream in;
  std::ostringstream out;
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.live_keyboard = true;
  config.rtc_start = test::FixedRtcStart();
  pc::Machine machine(config);
  machine.keys().Send(codes);
  Typed typed;
  // A key lost would leave the program waiting for it: a stop ends the
  // wait then, and the run's code says so.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(10 * test::kSlowdown), [&] { return done; }))
      machine.RequestStop(99);
  });
  typed.code = machine.Run([&machine, &typed, lines] {
    for (size_t i = 0; i < lines; ++i) {
      std::string line;
      if (!machine.console().ReadLine(line)) break;
      typed.text += line;
    }
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
  guard.join();
  typed.lost_codes = machine.keyboard().lost_codes();
  typed.keys_dropped = machine.bios().keys_dropped();
  return typed;
}

// The keystrokes of `text` on the machine's US keyboard.
std::vector<uint8_t> Keystrokes(const std::string& text) {
  std::vector<uint8_t> codes;
  for (char c : text) {
    const std::vector<uint8_t> key = pc::KeystrokeFor(static_cast<uint8_t>(c));
    codes.insert(codes.end(), key.begin(), key.end());
  }
  return codes;
}

// `text` as DOS's line input gives it: a line end is CR LF.
std::string AsRead(const std::string& text) {
  std::string read;
  for (char c : text) read += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return read;
}

TEST(KeyBurst, EveryKeyOfABurstReachesTheProgramInOrder) {
  std::string paste;
  for (int i = 1; i <= 30; ++i) paste += "line " + std::to_string(i) + ": Some Text, (and) more!\n";
  const struct {
    const char* what;
    std::string text;  // sent at once, before the program reads
    size_t lines;      // the lines the program then reads
  } bursts[] = {
      {"62 characters typed at once",
       std::string(26, 'a') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", 1},
      {"a 30-line paste, shifted characters and Enters", paste, 30},
      {"a line longer than the keyboard and the BIOS buffer hold together",
       std::string(120, '7') + "\n", 1},
  };
  for (const auto& b : bursts) {
    SCOPED_TRACE(b.what);
    const Typed typed = TypeInto(Keystrokes(b.text), b.lines);
    EXPECT_EQ(typed.code, 0);
    EXPECT_EQ(typed.text, AsRead(b.text));
    EXPECT_EQ(typed.lost_codes, 0u);
    EXPECT_EQ(typed.keys_dropped, 0u);
  }
}

// Events as SDL gives them for a key on the host's layout: its place (a
// US keyboard's key), its symbol on the layout, the modifiers held, and the
// text the layout made of it.
struct Event {
  enum Kind { kDown, kUp, kText } kind;
  SDL_Scancode place = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode sym = SDLK_UNKNOWN;
  Uint16 mod = KMOD_NONE;
  const char* text = "";
};

Event Down(SDL_Scancode place, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  return {Event::kDown, place, sym, mod};
}
Event Up(SDL_Scancode place, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  return {Event::kUp, place, sym, mod};
}
Event Text(const char* text) {
  return {Event::kText, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, KMOD_NONE, text};
}

std::vector<uint8_t> Translate(const std::vector<Event>& events, bool by_place) {
  host::KeyTranslator keys(by_place);
  std::vector<uint8_t> codes;
  Uint32 ms = 1000;
  for (const Event& e : events) {
    ms += 5;
    if (e.kind == Event::kText) {
      keys.OnText(e.text, codes);
      continue;
    }
    SDL_KeyboardEvent key{};
    key.type = e.kind == Event::kDown ? SDL_KEYDOWN : SDL_KEYUP;
    key.timestamp = ms;
    key.keysym.scancode = e.place;
    key.keysym.sym = e.sym;
    key.keysym.mod = e.mod;
    keys.OnKey(key, codes);
  }
  keys.Settle(ms + 1000, codes);
  return codes;
}

TEST(KeyTranslation, TheCharactersTypedOnAnyLayoutReachTheMachineAsTyped) {
  // The keys of a French (AZERTY) and a German (QWERTZ) layout by place,
  // and a US one.
  const Event shift_down = Down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
  const Event shift_up = Up(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
  const Event altgr_down = Down(SDL_SCANCODE_RALT, SDLK_MODE);
  const Event altgr_up = Up(SDL_SCANCODE_RALT, SDLK_MODE);
  const Event enter[] = {Down(SDL_SCANCODE_RETURN, SDLK_RETURN),
                         Up(SDL_SCANCODE_RETURN, SDLK_RETURN)};
  struct Case {
    const char* what;
    std::vector<Event> events;  // Enter follows
    bool by_place;
    std::string read;
  };
  const Case cases[] = {
      {"French: Shift and the key of \xc3\xa9 and 2 make 2",
       {shift_down, Down(SDL_SCANCODE_2, 0xE9, KMOD_LSHIFT), Text("2"),
        Up(SDL_SCANCODE_2, 0xE9, KMOD_LSHIFT), shift_up},
       false,
       "2"},
      {"French: the key in Q's place makes a",
       {Down(SDL_SCANCODE_Q, SDLK_a), Text("a"), Up(SDL_SCANCODE_Q, SDLK_a)},
       false,
       "a"},
      {"German: the key in Y's place makes z, with Shift Z",
       {Down(SDL_SCANCODE_Y, SDLK_z), Text("z"), Up(SDL_SCANCODE_Y, SDLK_z), shift_down,
        Down(SDL_SCANCODE_Y, SDLK_z, KMOD_LSHIFT), Text("Z"),
        Up(SDL_SCANCODE_Y, SDLK_z, KMOD_LSHIFT), shift_up},
       false,
       "zZ"},
      {"French: AltGr and the key of \xc3\xa0 and 0 make @",
       {altgr_down, Down(SDL_SCANCODE_0, 0xE0, KMOD_MODE), Text("@"),
        Up(SDL_SCANCODE_0, 0xE0, KMOD_MODE), altgr_up},
       false,
       "@"},
      {"a held key repeats its character",
       {Down(SDL_SCANCODE_Q, SDLK_a), Text("a"), Down(SDL_SCANCODE_Q, SDLK_a), Text("a"),
        Up(SDL_SCANCODE_Q, SDLK_a)},
       false,
       "aa"},
      {"CapsLock on the host: its capitals, whatever the machine's CapsLock",
       {Down(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK), Up(SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK),
        Down(SDL_SCANCODE_B, SDLK_b, KMOD_CAPS), Text("B"), Up(SDL_SCANCODE_B, SDLK_b, KMOD_CAPS)},
       false,
       "B"},
      {"a character the US keyboard has no key for goes by place",
       {Down(SDL_SCANCODE_2, 0xE9), Text("\xc3\xa9"), Up(SDL_SCANCODE_2, 0xE9)},
       false,
       "2"},
      {"a key that makes no text by itself (a dead key) goes by place",
       {Down(SDL_SCANCODE_LEFTBRACKET, 0x5E), Up(SDL_SCANCODE_LEFTBRACKET, 0x5E)},
       false,
       "["},
      {"keypad keys go by place, their text aside",
       {Down(SDL_SCANCODE_KP_1, SDLK_KP_1), Text("1"), Up(SDL_SCANCODE_KP_1, SDLK_KP_1)},
       false,
       "1"},
      {"with Ctrl held, by place: Ctrl and the key in Q's place are Ctrl+Q",
       {Down(SDL_SCANCODE_LCTRL, SDLK_LCTRL), Down(SDL_SCANCODE_Q, SDLK_a, KMOD_LCTRL),
        Up(SDL_SCANCODE_Q, SDLK_a, KMOD_LCTRL), Up(SDL_SCANCODE_LCTRL, SDLK_LCTRL)},
       false,
       "\x11"},
      {"by place on request: French Shift and the key of 2 are a US keyboard's @",
       {shift_down, Down(SDL_SCANCODE_2, 0xE9, KMOD_LSHIFT), Text("2"),
        Up(SDL_SCANCODE_2, 0xE9, KMOD_LSHIFT), shift_up},
       true,
       "@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Event> events = c.events;
    events.insert(events.end(), std::begin(enter), std::end(enter));
    const Typed typed = TypeInto(Translate(events, c.by_place), 1);
    EXPECT_EQ(typed.code, 0);
    EXPECT_EQ(typed.text, c.read + "\r\n");
  }
}

TEST(KeyTranslation, APasteTypesTheTextLineByLine) {
  struct Case {
    const char* what;
    std::string clipboard;
    size_t lines;
    std::string read;
    size_t without_key, beyond;
  };
  const Case cases[] = {
      {"lines with CR LF, LF and CR ends", "first line\r\nSecond, (2nd)!\nthird\r", 3,
       "first line\r\nSecond, (2nd)!\r\nthird\r\n", 0, 0},
      {"a tab, and characters without a key left out", "a\tb \xe2\x82\xac\xc3\xa9|\n", 1,
       "a\tb |\r\n", 2, 0},
      {"no more than the limit", std::string(5000, 'x'), 0, "", 0, 904},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::KeyTranslator keys(false);
    std::vector<uint8_t> codes;
    const host::KeyTranslator::Typed typed = keys.TypeText(c.clipboard, 4096, codes);
    EXPECT_EQ(typed.without_key, c.without_key);
    EXPECT_EQ(typed.beyond, c.beyond);
    if (c.lines > 0) {
      EXPECT_EQ(TypeInto(codes, c.lines).text, c.read);
    }
  }
  // Typed around the modifiers held for the paste's own key (Ctrl and
  // Shift, still down): they are let go of first and pressed again after.
  host::KeyTranslator keys(false);
  std::vector<uint8_t> codes;
  SDL_KeyboardEvent ctrl{};
  ctrl.type = SDL_KEYDOWN;
  ctrl.keysym.scancode = SDL_SCANCODE_LCTRL;
  ctrl.keysym.sym = SDLK_LCTRL;
  keys.OnKey(ctrl, codes);
  keys.TypeText("ok\n", 4096, codes);
  ctrl.type = SDL_KEYUP;
  keys.OnKey(ctrl, codes);
  EXPECT_EQ(TypeInto(codes, 1).text, "ok\r\n");
}

}  // namespace
