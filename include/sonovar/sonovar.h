/* sonovar.h: the public C interface of the sonovar engine, a player for extended modules
 * (XM).  Load a module, read its patterns and names, list its subsongs and lengths, start
 * it with a rule set at an output rate, render signed 16-bit stereo frames into your own
 * buffer, seek exactly, mute, solo and change its tempo and pitch while it plays, follow its
 * position, jump, stop and free.
 *
 * Threads.  Nothing is shared between modules: each module has its own engine (its play
 * state, voices and buffers), so any number of modules may be loaded and play at once, on
 * one thread or on several.  A module's sv_start, sv_render, sv_jump, the seeks, the live
 * controls and sv_stop are called from one thread at a time (its rendering thread;
 * different modules' from different threads); sv_get_position, sv_length, sv_levels,
 * sv_rules, sv_playing and the measures without a start (sv_subsongs, sv_length_of) may be
 * called from any thread while the module exists.  Loading is thread-safe (a refusal's
 * reason goes only to the caller's buffer), and the name and pattern queries touch only the
 * module.  The library starts no thread of its own.  No call prints anything; sv_render
 * allocates, locks and waits for nothing.
 *
 * Every function is plain C; 1 means success and 0 failure wherever an int says so. */
#ifndef SONOVAR_SONOVAR_H
#define SONOVAR_SONOVAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SV_VERSION_STRING "0.3.0"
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
  uint64_t frames;  /* the frame after the last one handed out, counted from the start's first
                     * (frames handed out since sv_start, or since the seek's frame) */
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
/* The names hold every byte the format gives a name (cleaned as above). */
const char* sv_sample_name(const sv_module* module, int index, int sample);
/* The format the module was loaded as ("XM"). */
const char* sv_format(const sv_module* module);
/* The song message, lines separated by '\n', where the format has one; "" otherwise (XM
 * has none). */
const char* sv_message(const sv_module* module);
/* Patterns the module holds (the order table names 0 .. sv_patterns() - 1; a number past
 * the file's patterns plays 64 empty rows). */
int sv_patterns(const sv_module* module);
/* Rows of pattern `pattern` (1 .. 256); 0 outside 0 .. sv_patterns() - 1. */
int sv_pattern_rows(const sv_module* module, int pattern);
/* One cell of a pattern row as the file holds it. */
typedef struct sv_cell {
  uint8_t note;       /* 0 none, 1 .. 96 (C-0 .. B-7), 97 key-off, others as read */
  uint8_t instrument; /* 0 none, 1 .. 128 */
  uint8_t volume;     /* the volume column's byte */
  uint8_t effect;     /* the effect number (0 .. 35: 0-9 then A-Z) */
  uint8_t param;      /* the effect's parameter */
} sv_cell;
/* The cells of channels 0 .. count - 1 of row `row` of pattern `pattern` into `cells` (at
 * most sv_channels()); returns the cells written, 0 outside the module's patterns and rows. */
int sv_pattern_row(const sv_module* module, int pattern, int row, sv_cell* cells, int count);

/* --- Subsongs and lengths, measured without a start (any thread) ------------------- */
/* A subsong begins at the first order the earlier subsongs' walks do not reach (the first
 * at order 0) and lasts until its rules count its end.  These calls walk the song tick by
 * tick on an engine of their own on the caller's thread (an hour of song takes some tens
 * of milliseconds; a song that never ends is walked SV_LENGTH_MAX_SECONDS long): call them
 * from a thread that may wait, never from an audio callback.  They touch no playing state. */
typedef struct sv_subsong {
  int32_t start_order; /* its first order */
  int64_t frames;      /* its length at the rate asked for, as sv_length counts it; -1: none */
} sv_subsong;
/* The subsongs by the rule set `rules` (null: the module's own) at `rate` frames per second
 * (SV_RATE_MIN .. SV_RATE_MAX): up to `room` of them into `out` (null when room is 0);
 * returns how many there are, 0 when the rules are unknown or refuse the module or the rate
 * is outside the range. */
int sv_subsongs(const sv_module* module, const char* rules, int32_t rate, sv_subsong* out,
                int room);
/* The length of subsong `subsong` (0 ..) by `rules` at `rate`, as sv_length counts it; -1
 * when it does not end within SV_LENGTH_MAX_SECONDS, -2 when the rules, the rate or the
 * subsong are not to be had. */
int64_t sv_length_of(const sv_module* module, const char* rules, int subsong, int32_t rate);

/* --- Playing (the rendering thread) ------------------------------------------------- */
/* Starts the module from its beginning by the rule set `rules` (null: the rules the module
 * plays by when its user names none), at SV_RATE frames per second.  0, with a reason, when
 * the rules are unknown to this build or refuse the module (more channels than they play,
 * for one).  Starting a module that is playing starts it again from the top. */
int sv_start(sv_module* module, const char* rules, char* reason, size_t reason_bytes);
/* What a start may choose beside the rules.  Fill it with sv_start_options_default, then
 * change what you need. */
typedef struct sv_start_options {
  int32_t rate;    /* output frames per second, SV_RATE_MIN .. SV_RATE_MAX; default SV_RATE */
  int32_t subsong; /* the subsong played (see sv_subsongs), from its first order; default 0 */
} sv_start_options;
void sv_start_options_default(sv_start_options* options);
/* sv_start with options (null: the defaults); 0, with a reason, also for a rate outside
 * SV_RATE_MIN .. SV_RATE_MAX or a subsong the module lacks.  At 44100 Hz and subsong 0 the
 * frames are those of sv_start.  A start clears the live controls below. */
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

/* --- Seeking (the rendering thread) ------------------------------------------------- */
/* Goes to frame `frame` of the render from the start (at the start's rate, subsong and
 * rules, with the live controls as they stand): the frames sv_render hands out next are
 * byte for byte those a render from the start gives from that frame on.  The song's frames
 * before it are run without mixing (a seek of 5 minutes costs under a tenth of rendering
 * them); a seek ahead of a render that has had no jump nor control change goes on from
 * where it stands.  Frames past the song's end are those of the render playing on.  0 (the
 * position unchanged) when the module is not playing or the frame lies past
 * SV_SEEK_MAX_SECONDS of the start's rate. */
#define SV_SEEK_MAX_SECONDS 86400
int sv_seek_frame(sv_module* module, uint64_t frame);
/* sv_seek_frame to the frame nearest `seconds` (0 .. SV_SEEK_MAX_SECONDS) at the start's
 * rate. */
int sv_seek_seconds(sv_module* module, double seconds);
/* sv_seek_frame to the first frame at which the render from the start plays row `row` of
 * order `order`; 0 (the position unchanged) when it does not reach that row before its
 * first end. */
int sv_seek_order_row(sv_module* module, int order, int row);

/* --- Live control (the rendering thread; heard from the engine's next block) --------- */
/* Channels count from 0 here.  Muting a channel mutes every voice its notes started (the
 * sound a new note hands over fades out muted too); while any channel is soloed only the
 * soloed ones sound, and a muted channel stays muted.  A channel's volume scales its voices
 * (0.0 .. 1.0 in steps of 1/65536).  The tempo factor (0.25 .. 4, in steps of 1/65536)
 * divides every tick's frames, truncated; the pitch factor (0.25 .. 4) multiplies every
 * voice's step, truncated: integer arithmetic, so a render with controls repeats on every
 * build.  Each returns 1, or 0 for a module not playing, a channel outside 0 ..
 * SV_MAX_CHANNELS - 1 or a value outside its range (nothing changes then).  Frames the
 * engine has rendered already (at most one block) are handed out first. */
int sv_set_mute(sv_module* module, int channel, int muted);
int sv_set_solo(sv_module* module, int channel, int solo);
int sv_set_channel_volume(sv_module* module, int channel, double volume);
int sv_set_tempo_factor(sv_module* module, double factor);
int sv_set_pitch_factor(sv_module* module, double factor);

/* --- Following it (any thread) ------------------------------------------------------ */
/* 1 while the module is started and not stopped. */
int sv_playing(const sv_module* module);
/* The position of the last frame handed out, one consistent set of values.  0 (and *out
 * zeroed) when the module has not been started. */
int sv_get_position(const sv_module* module, sv_position* out);
/* The song's length by the rules it was started with, in frames, as `sonovar-render`
 * renders it: whole blocks of SV_BLOCK_FRAMES up to the first block at whose end the song
 * stands at the rules' stop order (see sv_stop_order) or has ended by its rules, for the
 * subsong and tempo factor playing.  0 when the module is not playing; -1 when neither
 * comes within SV_LENGTH_MAX_SECONDS.  Measured as sv_length_of does, on the caller's
 * thread, without touching the playing state: not from an audio callback. */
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
