/* sonovar.h: the public C interface of the sonovar engine, a player for extended modules
 * (XM).  Load a module, start it with a rule set at an output rate, render signed 16-bit
 * stereo frames into your own buffer, follow its position, jump, stop and free.
 *
 * Threads.  Nothing is shared between modules: each module has its own engine (its play
 * state, voices and buffers), so any number of modules may be loaded and play at once, on
 * one thread or on several.  A module's sv_start, sv_render, sv_jump and sv_stop are called
 * from one thread at a time (its rendering thread; different modules' from different
 * threads); sv_get_position, sv_length, sv_levels, sv_rules and sv_playing may be called
 * from any thread while the module exists.  Loading is thread-safe (a refusal's reason goes
 * only to the caller's buffer), and the name queries touch only the module.  No call prints
 * anything; sv_render allocates, locks and waits for nothing.
 *
 * Every function is plain C; 1 means success and 0 failure wherever an int says so. */
#ifndef SONOVAR_SONOVAR_H
#define SONOVAR_SONOVAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SV_VERSION_STRING "0.1.0"
#define SV_RATE 44100    /* frames per second of a render unless the start says */
#define SV_RATE_MIN 8000 /* the output rates a start may choose */
#define SV_RATE_MAX 192000
#define SV_FRAME_BYTES 4         /* one frame: left then right, signed 16-bit, native order */
#define SV_MAX_CHANNELS 64       /* channels a module can have (each rule set plays its own) */
#define SV_REASON_BYTES 160      /* room that always holds a whole refusal reason */
#define SV_BLOCK_FRAMES 2048     /* frames the engine renders at once */
#define SV_FILE_BYTES_MAX 268435456u /* 256 MiB: sv_load_file refuses a larger file unread */

typedef struct sv_module sv_module; /* a loaded module; opaque */

/* Where the last frame handed out by sv_render stands; all zero before the first render. */
typedef struct sv_position {
  int32_t order;    /* order index, 0 .. sv_orders() - 1 */
  int32_t pattern;  /* the pattern that order plays */
  int32_t row;      /* row within that pattern */
  int32_t speed;    /* ticks per row */
  int32_t tempo;    /* beats per minute (the tick rate is tempo * 2 / 5 per second) */
  uint32_t ends;    /* times the song has ended so far, by its rule set */
  uint64_t frames;  /* frames handed out since sv_start */
  double seconds;   /* frames / the start's rate */
} sv_position;

/* The library's version, "MAJOR.MINOR.PATCH". */
const char* sv_version(void);

/* --- Rule sets ---------------------------------------------------------------------- */
/* 1 when this build has the replay rules of that name ("compact": the rules of the player
 * `sonovar`; "ft2": FastTracker 2's own), else 0. */
int sv_rules_available(const char* name);
/* The most complete rule set this build has ("ft2" when present, else "compact"). */
const char* sv_rules_best(void);

/* --- Loading ------------------------------------------------------------------------ */
/* Loads a module from `bytes` bytes at `data` (the module keeps no reference to them).
 * Null when the module is refused; then, when `reason` is not null, one line saying why
 * (a terminated string of at most reason_bytes - 1 bytes; SV_REASON_BYTES always hold it). */
sv_module* sv_load_memory(const void* data, size_t bytes, char* reason, size_t reason_bytes);
/* As sv_load_memory, from a file; the reason then also covers a file that cannot be read.
 * The file is opened without blocking; anything but a regular file (a FIFO, a device, a
 * folder) is refused, and so is a file of more than SV_FILE_BYTES_MAX bytes, before it is
 * read.  A failed allocation is a refusal too ("out of memory ..."). */
sv_module* sv_load_file(const char* path, char* reason, size_t reason_bytes);
/* A damaged module (one the end of its file cuts off, or whose patterns hold fewer cells
 * than their rows) loads all the same and plays what it holds, the missing bytes read as
 * zeros (empty cells, silent sample data); this is the damage in one line, "damaged: ...",
 * and "" for a whole module.  The "compact" rules refuse a damaged module at sv_start, as
 * the player `sonovar` does; "ft2" plays it.  Valid until sv_free. */
const char* sv_warnings(const sv_module* module);
/* Stops the module if it is playing and releases it; null is ignored. */
void sv_free(sv_module* module);

/* --- What the module says of itself (valid until sv_free) ---------------------------- */
/* The module's name with trailing blanks removed and characters outside printable ASCII
 * shown as '?'; "" when it has none.  The same cleaning applies to every name below. */
const char* sv_title(const sv_module* module);
/* The name of the program that saved the module. */
const char* sv_tracker(const sv_module* module);
int sv_channels(const sv_module* module);     /* 1 .. SV_MAX_CHANNELS */
int sv_orders(const sv_module* module);       /* entries in the order table, 1 .. 256 */
int sv_order_pattern(const sv_module* module, int order); /* -1 outside 0 .. orders - 1 */
int sv_instruments(const sv_module* module);  /* 0 .. 128 */
/* Instrument `index` (0 .. sv_instruments() - 1; the file's instrument index + 1); "" for an
 * index outside the module. */
const char* sv_instrument_name(const sv_module* module, int index);
/* Samples of instrument `index`, 0 .. 16; 0 outside the module. */
int sv_samples(const sv_module* module, int index);
const char* sv_sample_name(const sv_module* module, int index, int sample);

/* --- Playing (the rendering thread) ------------------------------------------------- */
/* Starts the module from its beginning by the rule set `rules` (null: the rules the module
 * plays by when its user names none), at SV_RATE frames per second.  0, with a reason, when
 * the rules are unknown to this build or refuse the module (more channels than they play,
 * for one).  Starting a module that is playing starts it again from the top. */
int sv_start(sv_module* module, const char* rules, char* reason, size_t reason_bytes);
/* What a start may choose beside the rules.  Fill it with sv_start_options_default, then
 * change what you need. */
typedef struct sv_start_options {
  int32_t rate; /* output frames per second, SV_RATE_MIN .. SV_RATE_MAX; default SV_RATE */
} sv_start_options;
void sv_start_options_default(sv_start_options* options);
/* sv_start with options (null: the defaults); 0, with a reason, also for a rate outside
 * SV_RATE_MIN .. SV_RATE_MAX.  At 44100 Hz the frames are those of sv_start. */
int sv_start_with(sv_module* module, const char* rules, const sv_start_options* options,
                  char* reason, size_t reason_bytes);
/* The rule set the module plays by; null when it is not playing. */
const char* sv_rules(const sv_module* module);
/* The order whose first block ends the renders of the player and of `sonovar-render` by
 * that rule set (24 under "compact", where the player `sonovar` stops), or -1 when only the
 * song's end stops them; -1 when the module is not playing. */
int sv_stop_order(const sv_module* module);
/* Renders `frames` frames (any count, 0 included) into `out` (2 * frames values, left then
 * right).  The song goes on past its end as its rules say (a wrap to the restart position);
 * sv_get_position() counts the ends.  The bytes are those of the engine's own block
 * renderer whatever the request sizes.  Returns the frames written: `frames`, or 0 when the
 * module is not playing. */
size_t sv_render(sv_module* module, int16_t* out, size_t frames);
/* Goes to row 0 of `order` at the next row start of the song's frames not yet rendered,
 * as a position jump in the pattern would: sounding notes go on.  Frames the engine has
 * rendered already (at most one block of 2048 frames) are handed out first.  0 for an
 * order outside the song or a module that is not playing. */
int sv_jump(sv_module* module, int order);
/* Ends playing; the module stays loaded and may be started again.  Ignored when the module
 * is not playing. */
void sv_stop(sv_module* module);

/* --- Following it (any thread) ------------------------------------------------------ */
/* 1 while the module is started and not stopped. */
int sv_playing(const sv_module* module);
/* The position of the last frame handed out, one consistent set of values.  0 (and *out
 * zeroed) when the module has not been started. */
int sv_get_position(const sv_module* module, sv_position* out);
/* The song's length by the rules it was started with, in frames, as `sonovar-render`
 * renders it: whole blocks of SV_BLOCK_FRAMES up to the first block at whose end the song
 * stands at the rules' stop order (see sv_stop_order) or has ended by its rules.  0 when
 * the module is not playing; -1 when neither comes within SV_LENGTH_MAX_SECONDS. */
#define SV_LENGTH_MAX_SECONDS 7200
int64_t sv_length(const sv_module* module);
/* 1 when the frames handed out so far end where a render with `loops` further passes stops
 * (sonovar-render's --loop): they are whole blocks of SV_BLOCK_FRAMES, and the last block
 * ends at the rules' stop order or after more than `loops` ends of the song.  loops -1:
 * never.  Render in requests that end on block boundaries (SV_BLOCK_FRAMES or a divisor of
 * it, or cut at the boundary) to see every block's end.  0 when the module is not playing. */
int sv_ended(const sv_module* module, int loops);
/* Levels of the channels 0 .. count - 1 (at most sv_channels()), each 0.0 (silent) to 1.0
 * (a full-scale sample at full volume), over the block holding the last frame handed out.
 * Returns the number of levels written; 0 when the module is not playing. */
int sv_levels(const sv_module* module, float* levels, int count);

#ifdef __cplusplus
}
#endif

#endif /* SONOVAR_SONOVAR_H */
