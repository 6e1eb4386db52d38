// The module loader and the loaded song.
#pragma once

#include <cstdint>

#include "driver/platform.h"

inline constexpr int kMaxSamples = 31;
inline constexpr int kMaxPatterns = 100;
inline constexpr uint16_t kPatternBytes = 1024;

struct SongRecord {
  char SongTitle[20];
  uint16_t SampleCount;  // 15 or 31
  uint8_t SongLength;
  uint8_t Orders[128];
  uint8_t HighestPattern;
  FarPtr PatternData[kMaxPatterns];  // segment 0 = not allocated
  // 1 after a load that returned 1: the patterns hold converted cells. The
  // sequencers read no pattern block before that.
  uint16_t SongLoaded;
};

// Per-sample fields, as parallel tables indexed by the 0-based sample number.
struct SampleInfoRecord {
  uint16_t SampleLength[kMaxSamples + 1];
  uint16_t SampleLoopStart[kMaxSamples + 1];
  uint16_t SampleLoopLength[kMaxSamples + 1];
  uint8_t SampleFinetune[kMaxSamples + 1];
  uint8_t SampleVolume[kMaxSamples + 1];
  uint8_t SampleLooped[kMaxSamples + 1];
  FarPtr SampleData[kMaxSamples + 1];       // software path: the sample's block
  uint16_t SampleSegment[kMaxSamples + 1];  // software path: 0 = no data
  int32_t GusStart[kMaxSamples + 1];
  int32_t GusLoopStart[kMaxSamples + 1];
  int32_t GusEnd[kMaxSamples + 1];
};

extern constinit thread_local SongRecord Song;
extern constinit thread_local SampleInfoRecord SampleInfo;

// Loads a four-channel module; 1 when loaded, 0 when the file cannot be
// opened, is refused, or memory runs short. A file that breaks off ends the
// program with the I/O error.
uint16_t LoadModule(const char* file_name);
