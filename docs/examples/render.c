/* A module through libpoemplay: its facts, then one pass rendered as
 * 16-bit stereo at 48 kHz, a block at a time, and its loudest sample.
 *
 *   cc render.c $(pkg-config --cflags --libs poemplay) -o render
 *   ./render song.mod
 *
 * Exit status: 0, or the library's status (the same as modrender's codes). */
#include <poemplay.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.mod\n", argv[0]);
    return POEMPLAY_ERR_USAGE;
  }
  poemplay_config config;
  poemplay_config_init(&config);
  config.rate_hz = 48000;

  poemplay_handle *song = NULL;
  int status = poemplay_open_file(argv[1], &config, &song);
  if (status != POEMPLAY_OK) {
    fprintf(stderr, "render: %s\n", poemplay_message(song));
    poemplay_close(&song);
    return status;
  }
  poemplay_facts facts;
  poemplay_get_facts(song, &facts);
  printf("title: \"%s\", %d samples, %d orders\n", facts.title, facts.sample_count,
         facts.song_length);
  for (int i = 0; i < facts.sample_count; ++i) {
    poemplay_sample sample;
    if (poemplay_get_sample(song, i, &sample) == POEMPLAY_OK && sample.length > 0) {
      printf("  sample %2d \"%s\": %u bytes, volume %d, finetune %+d\n", i + 1, sample.name,
             sample.length, sample.volume, sample.finetune);
    }
  }

  int16_t block[4096 * 2];
  int peak = 0;
  size_t got = 0;
  do {
    status = poemplay_render(song, block, 4096, &got);
    for (size_t i = 0; i < 2 * got; ++i) {
      const int v = abs(block[i]);
      if (v > peak) peak = v;
    }
  } while (status == POEMPLAY_OK && got > 0);
  if (status != POEMPLAY_OK) {
    fprintf(stderr, "render: %s\n", poemplay_message(song));
    poemplay_close(&song);
    return status;
  }
  poemplay_report report;
  poemplay_get_report(song, &report);
  printf("rendered: %llu frames, %.3f s, peak %d\n", (unsigned long long)report.frames,
         report.seconds, peak);
  for (size_t i = 0; poemplay_note(song, i) != NULL; ++i) {
    printf("note: %s\n", poemplay_note(song, i));
  }
  poemplay_close(&song);
  return 0;
}
