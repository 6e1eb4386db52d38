// The player's run-time state and its tables: one global instance of each
// record, zero at program start.
#pragma once

#include <cstdint>

inline constexpr int kChannelCount = 4;

// Where the song stands, how fast it runs, and the device in use.
struct PlayerStateRecord {
  uint16_t OrderIndex;          // FFFFh before the first row advance
  uint16_t CurrentPattern;
  uint16_t Row;
  uint16_t RowOffset;           // Row * 16
  uint16_t Tick;
  uint16_t Speed;
  uint16_t SavedSpeed;
  uint16_t PatternDelayActive;  // 0 or 1
  uint16_t MixRate;             // Hz
  uint16_t BaseSamplesPerTick;
  uint16_t SamplesPerTick;
  uint16_t SampleCountdown;
  uint16_t MasterVolume;        // 0..64; the only field the show driver writes
  uint16_t NoteScratch;
  int16_t TremoloDelta;
  uint16_t DeviceType;          // 0 DAC on a port, 1 Sound Blaster, 2 GUS
  uint16_t OutputPort;
  uint16_t DspWritePort;
  uint16_t GusPort;
  uint16_t GusRate;             // Hz
  int32_t GusMemorySize;        // bytes
  int32_t GusUploadAddress;
  void (*SavedTimerVector)();
};

// Per-channel state, each field an array over the four channels.
struct ChannelStateRecord {
  int16_t Period[kChannelCount];
  int16_t Volume[kChannelCount];
  int16_t MixVolume[kChannelCount];
  int16_t PortaTarget[kChannelCount];
  uint16_t PortaSpeed[kChannelCount];
  uint16_t LoopRow[kChannelCount];
  int16_t LoopCount[kChannelCount];
  uint16_t ChannelSample[kChannelCount];
  uint16_t SampleLatch[kChannelCount];
  uint16_t VibratoPos[kChannelCount];
  uint16_t VibratoDepth[kChannelCount];
  uint16_t VibratoSpeed[kChannelCount];
  uint16_t TremoloPos[kChannelCount];
  uint16_t TremoloDepth[kChannelCount];
  uint16_t TremoloSpeed[kChannelCount];
  uint16_t ChannelNote[kChannelCount];
  uint8_t ChannelActive[kChannelCount];
};

// The software mixer's voice per channel. VoicePtr is a sample block (its
// segment; 0 = no sample) and a 16-bit byte position within it.
struct MixVoiceRecord {
  uint16_t VoiceSegment[kChannelCount];   // sample block of VoicePtr, 0 = none
  uint16_t VoicePosition[kChannelCount];  // position part of VoicePtr
  uint16_t VoiceFrac[kChannelCount];
  uint16_t StepInt[kChannelCount];
  uint16_t StepFrac[kChannelCount];
  uint16_t VoiceEnd[kChannelCount];
};

// The cell being worked on for one channel of one tick.
struct CurrentCellRecord {
  uint8_t CellSample;
  uint8_t CellNote;
  uint8_t CellEffect;
  uint8_t CellParam;
};

extern PlayerStateRecord PlayerState;
extern ChannelStateRecord ChannelState;
extern MixVoiceRecord MixVoice;
extern CurrentCellRecord CurrentCell;

// Constant tables.
extern const int16_t PeriodTable[16 * 36];
extern const int16_t SineTable[64];
extern const uint8_t GusPanTable[kChannelCount];

// Period-to-step tables for MixRate, filled by BuildStepTables; entry 0 stays 0.
extern uint16_t StepIntTable[1024];
extern uint16_t StepFracTable[1024];

void BuildStepTables();

// Puts every player global (this file's records and tables, the song and
// sample records, the GUS driver's fields) back to its start-of-program zero.
void ClearPlayerGlobals();
