#include "player/sequencer_soft.h"

#include "driver/platform.h"
#include "player/module.h"
#include "player/sequencer_common.h"
#include "player/state.h"

namespace {

constexpr int kOrderCount = 128;

void UpdateStep(uint16_t c, int16_t period) {
  const uint16_t index = StepTablePeriod(period);
  MixVoice.StepInt[c] = StepIntTable[index];
  MixVoice.StepFrac[c] = StepFracTable[index];
}

// The tick-0 effects that reach the voice: 9xx, E1y, E2y and Fxx from 32 on.
void ApplyTickZeroEffect(uint16_t c) {
  if (ApplySharedTickZeroEffect(c)) {
    return;
  }
  const uint8_t xx = CurrentCell.CellParam;
  switch (CurrentCell.CellEffect) {
    case 0x9:
      MixVoice.VoicePosition[c] = static_cast<uint16_t>(xx * 256);
      break;
    case 0xE:
      FinePortamento<UpdateStep>(c);
      break;
    case 0xF: {
      const uint32_t samples = PlayerState.BaseSamplesPerTick * 125u / xx;
      PlayerState.SamplesPerTick = static_cast<uint16_t>(samples);
      PlayerState.SampleCountdown = PlayerState.SamplesPerTick;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void AdvanceSongPosition() {
  PlayerState.Tick = static_cast<uint16_t>(PlayerState.Tick + 1);
  if (PlayerState.Tick >= PlayerState.Speed) {
    PlayerState.Tick = 0;
    PlayerState.Row = static_cast<uint16_t>(PlayerState.Row + 1);
    if (PlayerState.Row > 63) {
      PlayerState.Row = static_cast<uint16_t>(PlayerState.Row - 64);
      // A break to a row beyond the pattern's 64 starts the next order at row 0.
      if (PlayerState.Row > 63) {
        ++PlayerLimitHits.BreakRowClamped;
        PlayerState.Row = 0;
      }
      PlayerState.OrderIndex = static_cast<uint16_t>(PlayerState.OrderIndex + 1);
      if (PlayerState.OrderIndex == Song.SongLength) {
        PlayerState.OrderIndex = 0;
      }
      // Past the last entry of Orders the song starts again at order 0.
      if (PlayerState.OrderIndex >= kOrderCount) {
        ++PlayerLimitHits.OrderWrapped;
        PlayerState.OrderIndex = 0;
      }
      PlayerState.CurrentPattern = Song.Orders[PlayerState.OrderIndex];
    }
    PlayerState.RowOffset = static_cast<uint16_t>(PlayerState.Row * 16);
  }
  if (PlayerState.PatternDelayActive != 0 && PlayerState.Tick == 0) {
    PlayerState.Speed = PlayerState.SavedSpeed;
    PlayerState.PatternDelayActive = 0;
  }
}

void ReadRowCell(uint16_t channel) {
  const uint16_t pattern = PlayerState.CurrentPattern;
  if (Song.SongLoaded == 0 || pattern >= kMaxPatterns || Song.PatternData[pattern].segment == 0) {
    if (Song.SongLoaded != 0) {
      ++PlayerLimitHits.MissingPattern;
    }
    CurrentCell = {};
    return;
  }
  const FarPtr block = Song.PatternData[pattern];
  const uint16_t at =
      static_cast<uint16_t>(block.offset + (PlayerState.RowOffset & 0x3F0) + 4 * channel);
  CurrentCell.CellSample = PeekByte(block.segment, at);
  CurrentCell.CellNote = PeekByte(block.segment, static_cast<uint16_t>(at + 1));
  CurrentCell.CellEffect = PeekByte(block.segment, static_cast<uint16_t>(at + 2));
  CurrentCell.CellParam = PeekByte(block.segment, static_cast<uint16_t>(at + 3));
}

void TriggerNote(uint16_t channel) {
  const uint16_t c = channel;
  if (CurrentCell.CellSample != 0) {
    ChannelState.SampleLatch[c] = static_cast<uint16_t>(CurrentCell.CellSample - 1);
    ChannelState.Volume[c] = SampleInfo.SampleVolume[ChannelState.SampleLatch[c]];
  }
  if (CurrentCell.CellNote == 0) {
    return;
  }
  ChannelState.ChannelActive[c] = 1;
  if (CurrentCell.CellEffect == 0x3 || CurrentCell.CellEffect == 0x5) {
    // Tone portamento: the voice plays on; only the sample number changes.
    if (CurrentCell.CellSample != 0) {
      ChannelState.ChannelSample[c] = ChannelState.SampleLatch[c];
    }
  } else {
    ChannelState.TremoloPos[c] = 0;
    ChannelState.VibratoPos[c] = 0;
    ChannelState.ChannelNote[c] = static_cast<uint16_t>(CurrentCell.CellNote - 1);
    MixVoice.VoiceFrac[c] = 0;
    MixVoice.VoicePosition[c] = 0;
    ChannelState.ChannelSample[c] = ChannelState.SampleLatch[c];
    const uint16_t sample = ChannelState.ChannelSample[c];
    PlayerState.NoteScratch =
        static_cast<uint16_t>(ChannelFinetuneRow(c) * 36 + ChannelState.ChannelNote[c]);
    ChannelState.Period[c] = PeriodAt(PlayerState.NoteScratch);
    MixVoice.VoiceEnd[c] = SampleInfo.SampleLength[sample];
    MixVoice.VoiceSegment[c] = SampleInfo.SampleSegment[sample];
    if (MixVoice.VoiceSegment[c] == 0) {
      ++PlayerLimitHits.NoteWithoutData;
    }
    UpdateStep(c, ChannelState.Period[c]);
  }
  PlayerState.NoteScratch = static_cast<uint16_t>(CurrentCell.CellNote - 1);
  ChannelState.PortaTarget[c] = PeriodTable[PlayerState.NoteScratch];
}

void SoftwareTick() {
  PlayerState.SampleCountdown = PlayerState.SamplesPerTick;
  AdvanceSongPosition();

  for (uint16_t c = 0; c < kChannelCount; ++c) {
    ReadRowCell(c);
    if (PlayerState.Tick == 0) {
      if (IsNoteDelay()) {
        // The note waits for its tick; only the volume is taken now.
        TakeDelayedNoteVolume(c);
      } else {
        TriggerNote(c);
      }
      if (CellHasEffect()) {
        ApplyTickZeroEffect(c);
      }
    } else if (CellHasEffect()) {
      ApplyLaterTickEffect<UpdateStep, TriggerNote>(c);
    }
  }

  for (uint16_t c = 0; c < kChannelCount; ++c) {
    ComputeMixVolume(c);
  }
}
