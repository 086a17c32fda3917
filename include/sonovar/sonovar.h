/* sonovar.h: the public C interface of the sonovar engine, a player for extended modules
 * (XM).  Load a module (from memory, a file or your own read and seek callbacks), read its
 * patterns and names, list its subsongs and lengths, start it with a rule set at an output
 * rate (and, if you like, an interpolation, a stereo separation, a gain and float samples),
 * render stereo frames into your own buffer, seek exactly, mute, solo and change its tempo
 * and pitch while it plays, follow its position and levels, jump, stop and free.
 *
 * Threads.
 * - A loaded module is a handle (sv_module) over its song.  The song is read-only once
 *   loaded; sv_share gives a second handle over the same song with a play state of its own,
 *   so one loaded module can play several times at once without being loaded again.  The
 *   song lives until the last handle on it is freed.
 * - Nothing is shared between handles but that read-only song: each has its own engine
 *   (play state, voices, buffers), so any number of handles play at once, on one thread or
 *   on several.  There is no process-wide state.
 * - A handle's sv_start, sv_start_with, sv_render, sv_jump, the seeks, the live controls,
 *   sv_stop and sv_free are called from one thread at a time (its rendering thread;
 *   different handles' from different threads, handles over one song too).
 * - sv_playing, sv_rules, sv_stop_order, sv_get_position, sv_length, sv_ended and
 *   sv_levels may be called from any thread while the handle exists, also while it renders;
 *   so may the queries of what the module says of itself (sv_title ... sv_pattern_row,
 *   sv_warnings), sv_share and the measures without a start (sv_subsongs, sv_length_of),
 *   which read only the song (the measures and sv_length walk it on an engine of their own,
 *   on the caller's thread: never from an audio callback).
 * - The library starts no thread of its own.
 * - Loading and probing are thread-safe: a refusal's error and reason go only to the
 *   caller's sv_status.
 * - No call prints anything; sv_render and sv_render_float allocate, lock and wait for
 *   nothing.
 *
 * Null arguments (one rule for every function).  A null module is a module that holds
 * nothing and is not playing: the queries give 0 (a count, a level count, a length), -1
 * where -1 already means "none" (sv_order_pattern, sv_stop_order), null where null means
 * "not playing" (sv_rules) and "" for a name; the calls that act on it do nothing and
 * return 0 (sv_start and sv_start_with with SV_ERROR_ARGUMENT).  A null buffer with a count
 * above 0 is the same: the call writes nothing and returns 0.  A null sv_status is allowed
 * everywhere (the error and reason are then not reported); null start options are the
 * defaults; null rules are the module's own (see sv_start).
 *
 * Every function is plain C; 1 means success and 0 failure wherever an int says so. */
#ifndef SONOVAR_SONOVAR_H
#define SONOVAR_SONOVAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The functions below are the shared library's exports; everything else in it is hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#define SV_VERSION_MAJOR 0
#define SV_VERSION_MINOR 3
#define SV_VERSION_PATCH 0
#define SV_VERSION_STRING "0.3.0"
#define SV_RATE 44100    /* frames per second of a render unless the start says */
#define SV_RATE_MIN 8000 /* the output rates a start may choose */
#define SV_RATE_MAX 192000
#define SV_FRAME_BYTES 4             /* one frame: left then right, signed 16-bit, native order */
#define SV_FRAME_BYTES_FLOAT 8       /* one float frame: left then right, native order */
#define SV_MAX_CHANNELS 64           /* channels a module can have (each rule set plays its own) */
#define SV_REASON_BYTES 160          /* room that always holds a whole refusal reason */
#define SV_BLOCK_FRAMES 2048         /* frames the engine renders at once */
#define SV_PROBE_BYTES 2048          /* the first bytes sv_probe reads at most */
#define SV_FILE_BYTES_MAX 268435456u /* 256 MiB: a larger file or stream is refused unread */

typedef struct sv_module sv_module; /* a loaded module; opaque */

/* --- Errors --------------------------------------------------------------------------- */
/* The kind of a refusal; every refusal sets one beside its reason. */
typedef enum sv_error {
  SV_OK = 0,
  SV_ERROR_NOT_MODULE = 1,    /* the bytes are of no format this build plays */
  SV_ERROR_DAMAGED = 2,       /* the format's own, but its header cut short or holding values
                                 no module can have (a module cut after its header loads: see
                                 sv_warnings; the compact rules refuse it at sv_start) */
  SV_ERROR_UNREADABLE = 3,    /* the file or stream cannot be opened or read */
  SV_ERROR_OUT_OF_MEMORY = 4, /* an allocation failed */
  SV_ERROR_UNSUPPORTED = 5,   /* a module this build or these rules do not play: too large,
                                 too many channels, rules this build lacks */
  SV_ERROR_ARGUMENT = 6       /* a null module or data, a rate outside the range, ... */
} sv_error;

/* What a call that can refuse reports: SV_OK and "" on success; otherwise the error and one
 * line saying why (always whole and terminated). */
typedef struct sv_status {
  int32_t error; /* an sv_error */
  char reason[SV_REASON_BYTES];
} sv_status;

/* The error's name in words ("not a module", "damaged", ...); "unknown error" for a value
 * outside the enum.  Never null. */
const char* sv_error_text(int error);

/* Where the last frame handed out by sv_render stands; all zero before the first render. */
typedef struct sv_position {
  int32_t order;    /* order index, 0 .. sv_orders() - 1 */
  int32_t pattern;  /* the pattern that order plays */
  int32_t row;      /* row within that pattern */
  int32_t speed;    /* ticks per row */
  int32_t tempo;    /* beats per minute (the tick rate is tempo * 2 / 5 per second) */
  uint32_t ends;    /* times the song has ended so far, by its rule set */
  uint64_t frames;  /* the frame after the last one handed out, counted from the start's first
                     * (frames handed out since sv_start, or since a seek's frame) */
  double seconds;   /* frames / the start's rate */
} sv_position;

/* The library's version, "MAJOR.MINOR.PATCH" (SV_VERSION_STRING of the build). */
const char* sv_version(void);

/* --- Rule sets ---------------------------------------------------------------------- */
/* 1 when this build has the replay rules of that name ("compact": the rules of the player
 * `sonovar`; "ft2": FastTracker 2's own; "protracker": ProTracker's, and the PC trackers'
 * for their MODs), else 0. */
int sv_rules_available(const char* name);
/* The most complete rule set this build has ("ft2" when present, else "compact"). */
const char* sv_rules_best(void);

/* --- Probing and loading ------------------------------------------------------------ */
/* Whether sonovar plays a file, from its first bytes: the name of the format it would load
 * them as ("XM", "MOD"), or null when they are of no format this build plays.  Give the
 * first SV_PROBE_BYTES bytes of the file (or the whole file when it is shorter; an XM module
 * is known by its first 17, a MOD by the tag in its first 1084).  A format named here may
 * still refuse a damaged file at the load; a 15-sample MOD, which has no tag, is known from
 * its whole file (from the first bytes alone only when it has one pattern). */
const char* sv_probe(const void* data, size_t bytes);

/* Loads a module from `bytes` bytes at `data` (the module keeps no reference to them).
 * Null when the module is refused, with the error and reason in *status. */
sv_module* sv_load_memory(const void* data, size_t bytes, sv_status* status);
/* As sv_load_memory, from a file.  Refused with SV_ERROR_UNREADABLE when it cannot be
 * opened or read or is no regular file (a folder, a FIFO, a device: it is opened without
 * blocking), with SV_ERROR_UNSUPPORTED when it holds more than SV_FILE_BYTES_MAX bytes. */
sv_module* sv_load_file(const char* path, sv_status* status);

/* Your own source of the module's bytes, read from where it stands. */
typedef struct sv_stream {
  /* Reads up to `bytes` bytes into `buffer`: the bytes read, 0 at the end, -1 on failure. */
  int64_t (*read)(void* user, void* buffer, size_t bytes);
  /* Moves to `offset` from SV_SEEK_SET (where the stream began), SV_SEEK_CUR or SV_SEEK_END:
   * the new position from the beginning, or -1 on failure.  May be null (a stream that
   * cannot seek is read to its end). */
  int64_t (*seek)(void* user, int64_t offset, int whence);
  void* user; /* handed to both */
} sv_stream;
#define SV_SEEK_SET 0
#define SV_SEEK_CUR 1
#define SV_SEEK_END 2
/* As sv_load_memory, from the stream, from where it stands to its end; with a seek the size
 * is learnt first and the stream is left at its end.  Refused with SV_ERROR_UNREADABLE when
 * a callback fails (or reads more than asked), with SV_ERROR_UNSUPPORTED when more than
 * SV_FILE_BYTES_MAX bytes come, with SV_ERROR_ARGUMENT for a null stream or read. */
sv_module* sv_load_stream(const sv_stream* stream, sv_status* status);

/* A second handle on the module's song: loaded once, it plays in each handle by a play state
 * of its own (its own start, rules, rate, position and levels), as sv_load_memory's would.
 * Null for a null module or when memory ran out.  Free every handle with sv_free; the song
 * goes with the last. */
sv_module* sv_share(const sv_module* module);
/* A damaged module (one the end of its file cuts off, or whose patterns hold fewer cells
 * than their rows) loads all the same and plays what it holds, the missing bytes read as
 * zeros (empty cells, silent sample data); this is the damage in one line, "damaged: ...",
 * and "" for a whole module.  The "compact" rules refuse a damaged module at sv_start
 * (SV_ERROR_DAMAGED), as the player `sonovar` does; "ft2" plays it.  Valid until sv_free. */
const char* sv_warnings(const sv_module* module);
/* Stops the handle if it is playing and releases it (and the song, with its last handle);
 * null is ignored. */
void sv_free(sv_module* module);

/* --- What the module says of itself (valid until sv_free) ---------------------------- */
/* The module's name with trailing blanks removed and characters outside printable ASCII
 * shown as '?'; "" when it has none.  The same cleaning applies to every name below. */
const char* sv_title(const sv_module* module);
/* The name of the program that saved the module. */
const char* sv_tracker(const sv_module* module);
/* The format the module was loaded as ("XM", "MOD", "IT"). */
const char* sv_format(const sv_module* module);
/* The song message the module carries (an IT module's text), its lines ended by '\n' and
 * characters outside printable ASCII shown as '?'; "" when it has none. */
const char* sv_message(const sv_module* module);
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
 * (SV_RATE_MIN .. SV_RATE_MAX): up to `room` of them into `out`; returns how many there are,
 * 0 when the rules are unknown or refuse the module or the rate is outside the range. */
int sv_subsongs(const sv_module* module, const char* rules, int32_t rate, sv_subsong* out,
                int room);
/* The length of subsong `subsong` (0 ..) by `rules` at `rate`, as sv_length counts it; -1
 * when it does not end within SV_LENGTH_MAX_SECONDS, -2 when the rules, the rate or the
 * subsong are not to be had. */
int64_t sv_length_of(const sv_module* module, const char* rules, int subsong, int32_t rate);

/* --- Playing (the rendering thread) ------------------------------------------------- */
/* Starts the module from its beginning by the rule set `rules` (null: the rules the module
 * plays by when its user names none), at SV_RATE frames per second.  0, with the error and
 * reason in *status, when the rules are unknown to this build or refuse the module (more
 * channels than they play, for one: SV_ERROR_UNSUPPORTED).  Starting a module that is
 * playing starts it again from the top. */
int sv_start(sv_module* module, const char* rules, sv_status* status);
/* The sample formats of a render. */
#define SV_FORMAT_S16 0   /* signed 16-bit, rounded and saturated: sv_render (the default) */
#define SV_FORMAT_FLOAT 1 /* 32-bit float, full scale 1.0, not clipped: sv_render_float */
/* How a voice's value between two stored sample values is formed. */
#define SV_INTERPOLATION_LINEAR 0  /* the straight line between the two (the default) */
#define SV_INTERPOLATION_NEAREST 1 /* the nearest stored value */
#define SV_INTERPOLATION_CUBIC 2   /* Catmull-Rom's cubic through the four around it */
#define SV_INTERPOLATION_SINC 3    /* a 16-tap windowed sinc, its cutoff falling for high notes */
#define SV_SEPARATION_MAX 200      /* stereo separation, percent: 0 .. SV_SEPARATION_MAX */
#define SV_GAIN_DB_MIN (-96.0)     /* the gain's range in dB */
#define SV_GAIN_DB_MAX 24.0
/* What a start may choose beside the rules.  Fill it with sv_start_options_default, then
 * change what you need.  The defaults render the frames of sv_start.  Every choice gives
 * the same frames on every platform and processor this library builds for. */
typedef struct sv_start_options {
  int32_t rate;   /* output frames per second, SV_RATE_MIN .. SV_RATE_MAX; default SV_RATE */
  int32_t levels; /* 1 (default): measure the levels sv_levels reports, by mixing each
                     channel once more apart (a render then takes about 2.4 times as long);
                     0: no levels (sv_levels reports 0.0), for a render nobody watches */
  /* The subsong played (see sv_subsongs), from its first order; default 0.  A subsong
   * other than 0 is found by the subsongs' walk, as sv_subsongs finds it: start one from a
   * thread that may wait, never from an audio callback. */
  int32_t subsong;
  int32_t format; /* SV_FORMAT_S16 or SV_FORMAT_FLOAT; default SV_FORMAT_S16 */
  int32_t interpolation; /* an SV_INTERPOLATION_ value; default SV_INTERPOLATION_LINEAR */
  /* Percent, 0 .. SV_SEPARATION_MAX: 100 (the default) as the module pans its voices, 0
   * the same sound in both channels, 200 the difference between them doubled. */
  int32_t stereo_separation;
  /* Decibels, SV_GAIN_DB_MIN .. SV_GAIN_DB_MAX, applied to the mix before the conversion
   * to the format (so 16-bit output saturates sooner above 0); default 0.  The levels are
   * the channels' before it. */
  double gain_db;
} sv_start_options;
void sv_start_options_default(sv_start_options* options);
/* sv_start with options (null: the defaults); 0 with SV_ERROR_ARGUMENT also for a value
 * outside the ranges above (a rate outside SV_RATE_MIN .. SV_RATE_MAX, levels other than 0
 * and 1, a subsong the module lacks, ...).  With the defaults at 44100 Hz and subsong 0 the
 * frames are those of sv_start; the levels option changes no frame.  A start clears the
 * live controls below. */
int sv_start_with(sv_module* module, const char* rules, const sv_start_options* options,
                  sv_status* status);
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
 * module is not playing or was started with SV_FORMAT_FLOAT. */
size_t sv_render(sv_module* module, int16_t* out, size_t frames);
/* sv_render for a module started with SV_FORMAT_FLOAT (0 otherwise): each value is the
 * mix's exactly, divided by 32768 and not clipped, so that a loud passage may pass 1.0;
 * rounding value x 32768 to the nearest integer gives sv_render's value wherever that one
 * is not saturated. */
size_t sv_render_float(sv_module* module, float* out, size_t frames);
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
/* Levels of the channels 0 .. count - 1 (at most sv_channels()) over the block of 2048
 * frames holding the last frame handed out: each channel's loudest moment in that block,
 * 0.0 (silent) to 1.0.  1.0 is a full-scale sample at the rule set's full volume panned
 * hard to one side, which plays at a fixed part of the output's full scale: 127/255
 * (-6.1 dBFS) under "compact", 96/255 (-8.5 dBFS) under "ft2"; a note panned to the
 * centre reads half of that.  Returns the number of levels written; 0 when the module is
 * not playing. */
int sv_levels(const sv_module* module, float* levels, int count);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
#ifdef __cplusplus
}
#endif

#endif /* SONOVAR_SONOVAR_H */
