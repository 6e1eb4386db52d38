#include "player/module.h"

#include "output/gus.h"
#include "player/state.h"

constinit thread_local SongRecord Song{};
constinit thread_local SampleInfoRecord SampleInfo{};

namespace {

constexpr uint16_t kSampleHeaderBytes = 30;
constexpr uint16_t kGusBufferBytes = 65528;
// Card memory kept after each non-empty sample: the byte the card
// interpolates towards at the sample's end (see SendSampleToGus).
constexpr int32_t kGusBytesAfterSample = 1;
constexpr int kOrderCount = 128;

bool SignatureIs(const uint8_t* bytes, const char* text) {
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] != static_cast<uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

uint16_t BigEndianWord(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] * 256 + bytes[1]);
}

// Note index for an Amiga period: 1 + the first entry of finetune row 0 that
// the period reaches (856 first, 113 last), 0 for period 0 or one above every
// entry's pitch.
uint8_t NoteForPeriod(uint16_t period) {
  if (period == 0) {
    return 0;
  }
  for (uint16_t note = 0; note < 36; ++note) {
    if (period >= static_cast<uint16_t>(PeriodTable[note])) {
      return static_cast<uint8_t>(note + 1);
    }
  }
  return 0;
}

// Turns the file form of every loaded pattern into PatternCells, in place.
void ConvertPatterns() {
  for (uint16_t pattern = 0; pattern <= Song.HighestPattern; ++pattern) {
    const FarPtr block = Song.PatternData[pattern];
    for (uint16_t cell = 0; cell < 256; ++cell) {
      const uint16_t at = static_cast<uint16_t>(block.offset + cell * 4);
      const uint8_t byte0 = PeekByte(block.segment, at);
      const uint8_t byte1 = PeekByte(block.segment, static_cast<uint16_t>(at + 1));
      const uint8_t byte2 = PeekByte(block.segment, static_cast<uint16_t>(at + 2));
      const uint16_t period = static_cast<uint16_t>((byte0 & 0x0F) * 256 + byte1);
      PokeByte(block.segment, static_cast<uint16_t>(at + 2), static_cast<uint8_t>(byte2 & 0x0F));
      PokeByte(block.segment, at, static_cast<uint8_t>((byte0 & 0x10) + (byte2 >> 4)));
      PokeByte(block.segment, static_cast<uint16_t>(at + 1), NoteForPeriod(period));
    }
  }
}

// A loop must lie within the bytes the file holds for the sample. Returns the
// end offset of the loop (loop start + loop length), cut at the stored length;
// clears the loop flag when the loop starts at or beyond the last byte.
uint32_t FitLoop(int i, uint16_t stored_bytes) {
  const uint32_t loop_start = SampleInfo.SampleLoopStart[i];
  const uint32_t loop_end = loop_start + SampleInfo.SampleLoopLength[i];
  if (loop_start >= stored_bytes) {
    ++PlayerLimitHits.LoopDropped;
    SampleInfo.SampleLooped[i] = 0;
    return 0;
  }
  if (loop_end > stored_bytes) {
    ++PlayerLimitHits.LoopClipped;
    SampleInfo.SampleLoopLength[i] = static_cast<uint16_t>(stored_bytes - loop_start);
    return stored_bytes;
  }
  return loop_end;
}

// Software path: each sample gets a block of exactly its length.
bool LoadSamplesToMemory() {
  for (int i = 0; i < Song.SampleCount; ++i) {
    const uint16_t stored_bytes = SampleInfo.SampleLength[i];
    if (stored_bytes > MemMaxAvail()) {
      return false;
    }
    if (stored_bytes != 0) {
      SampleInfo.SampleData[i] = MemAlloc(stored_bytes);
      FileReadFar(SampleInfo.SampleData[i].segment, SampleInfo.SampleData[i].offset, stored_bytes);
      SampleInfo.SampleSegment[i] = SampleInfo.SampleData[i].segment;
    } else {
      // No bytes: the voice ends at its first step.
      SampleInfo.SampleLength[i] = 1;
    }
    if (SampleInfo.SampleLoopLength[i] < 3) {
      SampleInfo.SampleLooped[i] = 0;
      continue;
    }
    SampleInfo.SampleLooped[i] = 1;
    const uint32_t loop_end = FitLoop(i, stored_bytes);
    if (SampleInfo.SampleLooped[i] != 0) {
      // The voice's end offset becomes the loop's end.
      SampleInfo.SampleLength[i] = static_cast<uint16_t>(loop_end);
    }
  }
  return true;
}

// How many of `count` bytes from card address `address` on lie inside the
// memory GusInit found.
uint16_t BytesInCard(int32_t address, uint16_t count) {
  const int32_t room = PlayerState.GusMemorySize - address;
  if (room <= 0) return 0;
  return room < count ? static_cast<uint16_t>(room) : count;
}

// Sends sample i from the transfer buffer to its place in card memory, and
// the byte kept after it. At the last byte a voice plays, the card
// interpolates towards the next byte in its memory, so that byte must be what
// the voice plays next: after a loop's last byte the loop's first byte, so
// that the wrap is seamless; after a one-shot sample silence, which the voice
// falls to when it stops. A loop that ends before the sample's last byte gets
// its first byte over the byte after the loop's end: no voice plays that byte,
// since the card takes any position beyond the end into the loop.
//
// Only bytes that land in the card's memory are sent: the card decodes 20
// address bits, so bytes from 1 MiB on would wrap round onto the silent bytes
// and the first samples.
void SendSampleToGus(int i, FarPtr buffer, uint16_t stored_bytes) {
  const int32_t start = SampleInfo.GusStart[i];
  const int32_t after_sample = start + stored_bytes;
  const int32_t after_end = SampleInfo.GusEnd[i] + 1;
  uint8_t next = 0;
  if (SampleInfo.SampleLooped[i] != 0) {
    next = PeekByte(buffer.segment,
                    static_cast<uint16_t>(buffer.offset + SampleInfo.SampleLoopStart[i]));
    if (after_end < after_sample) {
      PokeByte(buffer.segment, static_cast<uint16_t>(buffer.offset + (after_end - start)), next);
    }
  }
  const auto footprint = static_cast<uint16_t>(stored_bytes + kGusBytesAfterSample);
  if (BytesInCard(start, footprint) != footprint) ++PlayerLimitHits.GusMemoryExceeded;
  const uint16_t fitting = BytesInCard(start, stored_bytes);
  if (fitting != 0) GusUpload(buffer, start, fitting);
  if (BytesInCard(after_sample, 1) != 0) {
    GusPoke(after_sample, after_end == after_sample ? next : 0);
  }
}

// GUS path: the samples follow one another in card memory from address 16,
// after 16 silent bytes, through one reused transfer buffer; each is followed
// by one byte of its own (see SendSampleToGus). When the card was not found
// nothing is sent to it; the addresses are laid out all the same.
bool LoadSamplesToGus() {
  const bool card_ready = PlayerState.DeviceReady != 0;
  if (card_ready) {
    for (int32_t address = 0; address < 16; ++address) {
      GusPoke(address, 0);
    }
  }
  PlayerState.GusUploadAddress = 16;
  if (MemMaxAvail() < kGusBufferBytes) {
    return false;
  }
  const FarPtr buffer = MemAlloc(kGusBufferBytes);
  for (int i = 0; i < Song.SampleCount; ++i) {
    const uint16_t stored_bytes = SampleInfo.SampleLength[i];
    if (stored_bytes > kGusBufferBytes) {
      ++PlayerLimitHits.SampleSizeRefused;
      MemFree(buffer, kGusBufferBytes);
      return false;
    }
    if (stored_bytes != 0) {
      FileReadFar(buffer.segment, buffer.offset, stored_bytes);
      SampleInfo.GusStart[i] = PlayerState.GusUploadAddress;
      PlayerState.GusUploadAddress += stored_bytes + kGusBytesAfterSample;
    } else {
      SampleInfo.GusStart[i] = 0;
    }
    const int32_t start = SampleInfo.GusStart[i];
    const int32_t last_byte = stored_bytes != 0 ? start + stored_bytes - 1 : start;
    if (SampleInfo.SampleLoopLength[i] < 3) {
      SampleInfo.SampleLooped[i] = 0;
      SampleInfo.GusLoopStart[i] = start;
      SampleInfo.GusEnd[i] = last_byte;
    } else {
      SampleInfo.SampleLooped[i] = 1;
      const uint32_t loop_end = FitLoop(i, stored_bytes);
      if (SampleInfo.SampleLooped[i] == 0) {
        SampleInfo.GusLoopStart[i] = start;
        SampleInfo.GusEnd[i] = last_byte;
      } else {
        SampleInfo.GusLoopStart[i] = start + SampleInfo.SampleLoopStart[i];
        SampleInfo.GusEnd[i] = start + static_cast<int32_t>(loop_end) - 1;
      }
    }
    if (card_ready && stored_bytes != 0) SendSampleToGus(i, buffer, stored_bytes);
  }
  MemFree(buffer, kGusBufferBytes);
  return true;
}

uint16_t CloseAndReturn(uint16_t result) {
  FileClose();
  return result;
}

}  // namespace

uint16_t LoadModule(const char* file_name) {
  if (!FileOpen(file_name)) {
    return 0;
  }

  uint8_t signature[4];
  FileSeek(1080);
  FileRead(signature, 4);
  if (SignatureIs(signature, "6CHN") || SignatureIs(signature, "8CHN") ||
      SignatureIs(signature, "FLT8")) {
    return CloseAndReturn(0);
  }
  const bool long_form = SignatureIs(signature, "M.K.") || SignatureIs(signature, "FLT4");
  Song.SampleCount = long_form ? 31 : 15;

  FileSeek(0);
  for (char& c : Song.SongTitle) {
    c = ' ';
  }
  FileRead(reinterpret_cast<uint8_t*>(Song.SongTitle), 20);

  uint8_t headers[kSampleHeaderBytes * kMaxSamples];
  FileRead(headers, static_cast<uint16_t>(kSampleHeaderBytes * Song.SampleCount));
  bool sample_too_long = false;
  for (int i = 0; i < Song.SampleCount; ++i) {
    const uint8_t* h = headers + kSampleHeaderBytes * i;
    const uint16_t words = BigEndianWord(h + 22);
    // A sample of 32768 words or more cannot be held in one block (nor in the
    // 16-bit length): the module is refused once the headers are stored.
    if (words >= 32768) {
      sample_too_long = true;
    }
    SampleInfo.SampleLength[i] = static_cast<uint16_t>(words * 2);
    SampleInfo.SampleFinetune[i] = h[24];
    SampleInfo.SampleVolume[i] = h[25] > 64 ? 64 : h[25];
    SampleInfo.SampleLoopStart[i] = BigEndianWord(h + 26);
    SampleInfo.SampleLoopLength[i] = BigEndianWord(h + 28);
    if (long_form) {
      SampleInfo.SampleLoopStart[i] = static_cast<uint16_t>(SampleInfo.SampleLoopStart[i] * 2);
      SampleInfo.SampleLoopLength[i] = static_cast<uint16_t>(SampleInfo.SampleLoopLength[i] * 2);
    }
  }
  if (sample_too_long) {
    ++PlayerLimitHits.SampleSizeRefused;
    return CloseAndReturn(0);
  }

  uint8_t song_length = 0;
  uint8_t restart = 0;
  FileRead(&song_length, 1);
  if (song_length == 0) {
    return CloseAndReturn(0);
  }
  FileRead(&restart, 1);
  FileRead(Song.Orders, kOrderCount);
  if (long_form) {
    FileRead(signature, 4);
  }
  // Only 128 orders exist; a longer song plays those.
  if (song_length > kOrderCount) {
    ++PlayerLimitHits.SongLengthClamped;
    song_length = kOrderCount;
  }
  Song.SongLength = song_length;

  Song.HighestPattern = 0;
  for (uint8_t pattern : Song.Orders) {
    if (pattern > Song.HighestPattern) {
      Song.HighestPattern = pattern;
    }
  }
  // Room for patterns 0..99 only: a module naming a higher one is refused.
  if (Song.HighestPattern >= kMaxPatterns) {
    ++PlayerLimitHits.PatternNumberRefused;
    return CloseAndReturn(0);
  }

  for (int pattern = 0; pattern <= Song.HighestPattern; ++pattern) {
    if (MemMaxAvail() < kPatternBytes) {
      return CloseAndReturn(0);
    }
    Song.PatternData[pattern] = MemAlloc(kPatternBytes);
    FileReadFar(Song.PatternData[pattern].segment, Song.PatternData[pattern].offset, kPatternBytes);
  }

  const bool samples_loaded =
      PlayerState.DeviceType == 2 ? LoadSamplesToGus() : LoadSamplesToMemory();
  if (!samples_loaded) {
    return CloseAndReturn(0);
  }
  FileClose();
  ConvertPatterns();
  Song.SongLoaded = 1;
  return 1;
}
