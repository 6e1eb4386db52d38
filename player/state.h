// The player's run-time state and its tables: one global instance of each
// record, zero at program start.
#pragma once

#include <cstdint>

inline constexpr int kChannelCount = 4;

// Where the song stands, how fast it runs, and the device in use.
struct PlayerStateRecord {
  uint16_t OrderIndex;  // FFFFh before the first row advance
  uint16_t CurrentPattern;
  uint16_t Row;
  uint16_t RowOffset;  // Row * 16
  uint16_t Tick;
  uint16_t Speed;
  uint16_t SavedSpeed;
  uint16_t PatternDelayActive;  // 0 or 1
  uint16_t MixRate;             // Hz
  uint16_t BaseSamplesPerTick;
  uint16_t SamplesPerTick;
  uint16_t SampleCountdown;
  uint16_t MasterVolume;  // 0..64; the only field the show driver writes
  uint16_t NoteScratch;
  int16_t TremoloDelta;
  uint16_t DeviceType;  // 0 DAC on a port, 1 Sound Blaster, 2 GUS
  uint16_t OutputPort;
  uint16_t DspWritePort;
  uint16_t GusPort;
  uint16_t GusRate;       // Hz
  int32_t GusMemorySize;  // bytes
  int32_t GusUploadAddress;
  void (*SavedTimerVector)();
  // 1 once SelectDevice has found the chosen device (or was told of a DAC
  // port); until then no port of the device is driven and no handler runs.
  uint16_t DeviceReady;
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

// The program's globals, here and in every part of the show, are
// thread_local: the machine runs each program on a thread of its own, so each
// run has its own records, zero at its start (pc/machine.h, Run).
extern constinit thread_local PlayerStateRecord PlayerState;
extern constinit thread_local ChannelStateRecord ChannelState;
extern constinit thread_local MixVoiceRecord MixVoice;
extern constinit thread_local CurrentCellRecord CurrentCell;

// Constant tables.
extern const int16_t PeriodTable[16 * 36];
extern const int16_t SineTable[64];
extern const uint8_t GusPanTable[kChannelCount];

// Period-to-step tables for MixRate, filled by BuildStepTables; entry 0 stays 0.
extern constinit thread_local uint16_t StepIntTable[1024];
extern constinit thread_local uint16_t StepFracTable[1024];

void BuildStepTables();

// Counts of the cases where a module or a run went beyond the player's data
// model and a defined fallback was taken instead. A well-formed module, played
// normally, leaves every counter at 0.
struct PlayerLimitHitsRecord {
  // Loader: refusals.
  uint32_t PatternNumberRefused;  // an order names pattern 100 or higher
  uint32_t SampleSizeRefused;     // a sample of 32768 words or more, or too big for the GUS buffer
  // Loader: values brought into range.
  uint32_t SongLengthClamped;  // song length above 128, played as 128
  uint32_t FinetuneMasked;     // finetune byte above 15: its low nibble selects the row
  uint32_t LoopClipped;        // loop end beyond the stored bytes, cut at the last byte
  uint32_t LoopDropped;        // loop start at or beyond the stored bytes: played unlooped
  uint32_t GusMemoryExceeded;  // sample bytes beyond the card's memory, not sent to it
  // Sequencer.
  uint32_t OrderWrapped;        // the order index reached 128 and went back to 0
  uint32_t BreakRowClamped;     // a pattern break named a row above 63: row 0
  uint32_t PeriodClamped;       // a step update with a period outside 0..1023
  uint32_t PeriodIndexWrapped;  // an arpeggio note beyond the period table
  uint32_t RetriggerZero;       // E9 with interval 0 on a later tick: no retrigger
  uint32_t NoteWithoutData;     // a note started on a sample that has no bytes
  uint32_t MissingPattern;      // a row read while no pattern block is loaded
  // Mixer and output.
  uint32_t ReadBeyondEnd;     // a voice position at or past its end was mixed as silence
  uint32_t MixVolumeLimited;  // a channel volume above 64 was mixed at 64
  uint32_t DspWaitTimeouts;   // the DSP stayed busy: the byte was skipped
};
extern constinit thread_local PlayerLimitHitsRecord PlayerLimitHits;

// Guards shared by both sequencers for values that would leave a table.
// Row of PeriodTable for a finetune byte: only its low nibble counts.
uint16_t FinetuneRow(uint8_t finetune);
// PeriodTable entry at a flat index; indexes past the last entry wrap back to
// the start of the table (an arpeggio beyond the highest finetune row).
int16_t PeriodAt(uint16_t index);
// Period used to index the step tables: below 0 gives 0 (the voice holds),
// above 1023 gives 1023.
uint16_t StepTablePeriod(int16_t period);
