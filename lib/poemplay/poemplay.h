/* poemplay: four-channel modules played by the poem show's own player on a
 * simulated PC, as sample data in the caller's buffers.
 *
 * A handle holds one module and one render of it. Open it from a file or
 * from memory with a configuration, ask for the module's facts, then render
 * the next frames into a buffer, as often as needed: the render runs on a
 * thread of the handle's own, ahead of the caller by at most a second or so
 * of sound. The library keeps no state outside its handles and writes
 * nothing to standard output or error. A handle is used by one thread at a
 * time; any number of handles may render at once on different threads.
 *
 * Every function returns a status: POEMPLAY_OK or one of the error codes
 * below, the same codes (and, through poemplay_message, the same words) as
 * modrender's exit codes. A module that cannot be played still opens: its
 * facts say what could be read and why it does not play, and rendering it
 * fails with that code. A render that failed fails again the same way on
 * every later call; a wrong argument (a null pointer, an empty buffer, a
 * value out of range) is told with POEMPLAY_ERR_USAGE and changes nothing.
 *
 * Link with `pkg-config --cflags --libs poemplay`. */
#ifndef POEMPLAY_H
#define POEMPLAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POEMPLAY_VERSION_MAJOR 1
#define POEMPLAY_VERSION_MINOR 0
#define POEMPLAY_VERSION_PATCH 0

#if defined(__GNUC__)
#define POEMPLAY_API __attribute__((visibility("default")))
#else
#define POEMPLAY_API
#endif

/* Statuses. */
enum {
  POEMPLAY_OK = 0,
  POEMPLAY_ERR_USAGE = 64,        /* a bad argument, configuration or call */
  POEMPLAY_ERR_NOT_A_MODULE = 65, /* not a four-channel module */
  POEMPLAY_ERR_NO_INPUT = 66,     /* the file cannot be opened or read */
  POEMPLAY_ERR_REFUSED = 67,      /* a module the player does not play */
  POEMPLAY_ERR_INTERNAL = 70      /* an internal error (out of memory, no thread) */
};

/* The simulated sound device. */
enum {
  POEMPLAY_DEVICE_SB = 0,  /* Sound Blaster: 8-bit mono, one byte per timer interrupt */
  POEMPLAY_DEVICE_GUS = 1, /* Gravis UltraSound: 16-bit stereo at 44100 Hz */
  POEMPLAY_DEVICE_DAC = 2  /* an 8-bit DAC on the parallel port, as the Sound Blaster */
};

typedef struct poemplay_handle poemplay_handle;

typedef struct poemplay_config {
  /* sizeof(poemplay_config), so that later versions can add fields. */
  size_t size;
  int device;      /* POEMPLAY_DEVICE_*, default SB */
  uint32_t loops;  /* passes through the order list, 1 to 1000 (default 1) */
  double seconds;  /* above 0 (up to 86400): this long instead of `loops` */
  uint32_t volume; /* the player's master volume, 0 to 64 (default 64) */
  /* 0 (default): the device's own stream (8-bit mono at the timer's rate,
   * 16124.08 Hz; the GUS's 16-bit stereo at 44100 Hz). 8000 to 192000: 16-bit
   * stereo at this rate, through modrender's band-limited converter. */
  uint32_t rate_hz;
  /* With rate_hz: 1 keeps the device's channels (16-bit mono for the Sound
   * Blaster and the DAC, as `modrender --rate` writes); 0 gives stereo. */
  int keep_channels;
  /* 1 refuses a module whose last sample is cut short; 0 (default) plays
   * the missing bytes as silence, with a note. */
  int strict;
} poemplay_config;

/* The defaults, as modrender has them: the Sound Blaster, one pass, volume
 * 64, the device's own stream. */
POEMPLAY_API void poemplay_config_init(poemplay_config* config);

/* Opens the module at `path` (or `size` bytes at `data`, copied) for a
 * render as `config` says (null: the defaults). `*handle` is set to a new
 * handle whenever memory allows, also when the status is an error: its
 * message says why; close it in either case. */
POEMPLAY_API int poemplay_open_file(const char* path, const poemplay_config* config,
                                    poemplay_handle** handle);
POEMPLAY_API int poemplay_open_memory(const void* data, size_t size, const poemplay_config* config,
                                      poemplay_handle** handle);

/* Ends the render, frees the handle and sets `*handle` to null, so that a
 * second close is POEMPLAY_ERR_USAGE, not a crash. */
POEMPLAY_API int poemplay_close(poemplay_handle** handle);

/* The handle's status and its message (one line; "" when all is well). The
 * message lives as long as the handle and until its next call. */
POEMPLAY_API int poemplay_status(const poemplay_handle* handle);
POEMPLAY_API const char* poemplay_message(const poemplay_handle* handle);
/* What a status means, in a few words ("not a four-channel module"). */
POEMPLAY_API const char* poemplay_status_text(int status);
/* The library's version, "1.0.0". */
POEMPLAY_API const char* poemplay_version(void);

/* ---- the module's facts ---- */

typedef struct poemplay_facts {
  int plays;           /* 1 when the player plays it */
  int refusal;         /* else the status rendering it gets, with the reason: */
  char reason[256];    /* why it does not play ("" when it does) */
  char title[21];      /* the printable characters of the title */
  char signature[5];   /* the four bytes at 1080 when printable ("M.K."), else "" */
  int sample_count;    /* 15 or 31 (0: the header could not be read) */
  int song_length;     /* as stored */
  int restart;         /* the restart byte */
  uint8_t orders[128]; /* the order table */
  int patterns;        /* patterns stored: the highest one named, plus one */
  uint64_t file_bytes;
  uint64_t missing_bytes; /* of the last sample, played as silence (0: none) */
} poemplay_facts;

typedef struct poemplay_sample {
  char name[23];        /* printable characters up to the first zero */
  uint32_t length;      /* bytes */
  uint32_t loop_start;  /* bytes */
  uint32_t loop_length; /* bytes; the sample loops when this is above 2 */
  int finetune;         /* -8 to +7 */
  int volume;           /* as stored (the player takes at most 64) */
} poemplay_sample;

POEMPLAY_API int poemplay_get_facts(const poemplay_handle* handle, poemplay_facts* facts);
/* Sample `index`, 0 to sample_count - 1. */
POEMPLAY_API int poemplay_get_sample(const poemplay_handle* handle, int index,
                                     poemplay_sample* sample);
/* The length of one pass through the order list on the configured device,
 * in seconds (-1 when the song never comes back to an earlier order within
 * the longest render, an hour): measured by playing it once, the first time
 * it is asked. */
POEMPLAY_API int poemplay_pass_seconds(poemplay_handle* handle, double* seconds);

/* ---- rendering ---- */

typedef struct poemplay_format {
  uint32_t rate_hz;     /* as a WAV file states it (16124 for the timer's rate) */
  double exact_rate_hz; /* the rate itself (16124.08...) */
  int channels;         /* 1 or 2, interleaved */
  int bits;             /* 8 (unsigned, 80h silence) or 16 (signed, native byte order) */
  size_t frame_bytes;   /* channels * bits / 8 */
  int64_t frames;       /* the render's length when known in advance (seconds), else -1 */
} poemplay_format;

POEMPLAY_API int poemplay_get_format(const poemplay_handle* handle, poemplay_format* format);

/* Renders the next frames, up to `frames` of them, into `buffer` (room for
 * frames * frame_bytes bytes); `*written` tells how many (it may be null).
 * Fewer than asked only at the end of the render; 0 once it is over. */
POEMPLAY_API int poemplay_render(poemplay_handle* handle, void* buffer, size_t frames,
                                 size_t* written);

/* Frames handed out so far, and the same in seconds at the exact rate. */
POEMPLAY_API int poemplay_position(const poemplay_handle* handle, uint64_t* frames,
                                   double* seconds);

/* ---- after the render ---- */

typedef struct poemplay_report {
  int ended;           /* 1 once the render is over (the other fields then hold) */
  double pass_seconds; /* from the first row to the start of the second pass; -1: not seen */
  double seconds;      /* the length of the render */
  uint32_t passes;     /* passes completed */
  uint64_t frames;     /* frames rendered */
} poemplay_report;

POEMPLAY_API int poemplay_get_report(const poemplay_handle* handle, poemplay_report* report);
/* The effect commands of the rows played, in order, comma-separated ("A,C,E9"). */
POEMPLAY_API const char* poemplay_effects(const poemplay_handle* handle);
/* The player's limits the module went beyond, as modrender --json names them
 * ("MixVolumeLimited"), with how often: `index` from 0 while it returns OK. */
POEMPLAY_API int poemplay_get_limit(const poemplay_handle* handle, size_t index, const char** name,
                                    uint64_t* count);
/* Notes about the module (a last sample made up with silence, a render that
 * stopped at its longest), one line each: `index` from 0 while it returns
 * non-null. */
POEMPLAY_API const char* poemplay_note(const poemplay_handle* handle, size_t index);

#ifdef __cplusplus
}
#endif

#endif /* POEMPLAY_H */
