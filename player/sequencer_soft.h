// The sequencer of the software-mixed path.
#pragma once

#include <cstdint>

// Called from the output interrupt about once in 400 output samples; kept
// out of line so that the mix around the call stays small.
[[gnu::noinline]] void SoftwareTick();
void TriggerNote(uint16_t channel);

// The song-position part of a tick, the same on both paths: Tick, Row and
// OrderIndex advance, the order wrap (at SongLength, or at the end of Orders),
// RowOffset, and the end of a pattern delay.
void AdvanceSongPosition();
// Copies the channel's cell of the current row into CurrentCell. Before a
// module has been loaded, or for a pattern without a block, the cell is empty.
void ReadRowCell(uint16_t channel);
