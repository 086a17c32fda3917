// The Scream Tracker 3 behaviour probes: one small S3M per effect letter and S command the
// format notes list (and the header's flags that change the sound), written with the S3M
// writer as Scream Tracker 3.20 saves a file, so that libopenmpt plays them by its reading
// of Scream Tracker 3.  Measured as the XM probes are (probes.h).  The table is built once
// on first use (single-threaded callers).
//
// Left out: S0x (filter), SAx (stereo control) and SFx (funk repeat), which Scream Tracker
// 3.2 plays as nothing, so a probe would only show silence equal to silence; AdLib notes,
// whose synthesis by libopenmpt's own OPL emulator differs from the one this build links
// in timbre and level (the AdLib behaviour files of the shared folder are compared for
// their sequence and likeness instead).
#include <cmath>
#include <numbers>
#include <vector>

#include "music/s3m_effects.h"
#include "tools/peer_compare/probes.h"
#include "tools/s3m_writer.h"

namespace {

// These numbers are one-based positions in the list that probe_build_s3m assigns to
// module.instruments, 0 in a cell meaning no instrument. Reordering one side alone changes the
// sound of every probe that names them.
constexpr uint8_t in_sine = 1;   // a looping sine of 32 values a cycle (C-4: 261 Hz)
constexpr uint8_t in_decay = 2;  // a sine falling by 24 dB over 16384 values, no loop
constexpr uint8_t in_quiet = 3;  // the looping sine at default volume 32, C2SPD 16726
constexpr uint8_t s3m_order_end_byte = 255;
constexpr int sine_cycle = 32;
// 64 cycles of 32 values make a loop of 2048 values. Because it holds whole cycles, the end of the
// loop meets its start without a jump.
constexpr int sine_cycles = 64;
constexpr double sine_amplitude = 12000.0;
constexpr int decay_values = 16384;
// 20 log10(0.063) is about -24 dB. The fall is even in decibels, so the level of a tick tells how
// far into the sample the playback is.
constexpr double decay_end_gain = 0.063;

constexpr uint8_t c4 = s3m_note(4, 0);
constexpr uint8_t e4 = s3m_note(4, 4);
constexpr uint8_t g4 = s3m_note(4, 7);
constexpr uint8_t c5 = s3m_note(5, 0);
constexpr uint8_t c3 = s3m_note(3, 0);
constexpr uint8_t c6 = s3m_note(6, 0);

// The cell keeps the volume plus one so that 0 can mean an empty column: vol(8) is stored as 9,
// and probe_build_s3m takes the one off again.
uint8_t vol(uint8_t volume) {
  return s3m_volume_cell(volume);
}

// Places the cell in pattern 0, channel 0. Other channels go through on(), and cells of later
// patterns are written out as ProbeCell.
ProbeCell cell(uint8_t row, uint8_t note, uint8_t instrument, uint8_t volume = 0,
               char letter = 0, uint8_t param = 0) {
  return ProbeCell{0, row, 0, note, instrument, volume,
                   static_cast<uint8_t>(letter == 0 ? 0 : s3m_letter(letter)), param};
}
ProbeCell fx(uint8_t row, char letter, uint8_t param) {
  return cell(row, 0, 0, 0, letter, param);
}
ProbeCell on(uint8_t channel, ProbeCell c) {
  c.channel = channel;
  return c;
}

ProbeFixture s3m_probe(const char* name, std::vector<ProbeCell> cells) {
  ProbeFixture fixture;
  fixture.name = name;
  fixture.cells = std::move(cells);
  fixture.s3m = true;
  return fixture;
}

std::vector<ProbeFixture> s3m_probe_table() {
  std::vector<ProbeFixture> t;
  // This plain note at full volume has to stay first: the header promises it there, and the level
  // offset between the players is taken on the calibration note.
  t.push_back(s3m_probe("S3M calibration note", {cell(0, c4, in_sine)}));
  {
    ProbeFixture f = s3m_probe("S3M A speed", {cell(0, c4, in_sine), fx(2, 'A', 3), fx(6, 'A', 9)});
    t.push_back(f);
  }
  {
    // The jump's parameter is a position in the order list. Row 3 goes to position 2 and sounds
    // G-4; C-5 would be heard only if position 1 were played.
    ProbeFixture f = s3m_probe("S3M B jump", {cell(0, c4, in_sine), fx(3, 'B', 2),
                                             ProbeCell{1, 0, 0, c5, in_sine, 0, 0, 0},
                                             ProbeCell{2, 0, 0, g4, in_sine, 0, 0, 0}});
    f.orders = {0, 1, 2};
    t.push_back(f);
  }
  {
    // 0x12 is read as decimal digits, so playback enters the next pattern at row 12, where C-5
    // stands. Taken as hexadecimal it would enter at row 18 and miss the note. With 64 rows both
    // rows exist, and no closing break is added.
    ProbeFixture f = s3m_probe("S3M C break (decimal row)",
                               {cell(0, c4, in_sine), fx(2, 'C', 0x12),
                                ProbeCell{1, 12, 0, c5, in_sine, 0, 0, 0}});
    f.orders = {0, 1};
    f.rows = 64;
    t.push_back(f);
  }
  // At speed 6 the slide runs on the five ticks after the first, taking 20 a row: 64, 44, 24, 4.
  // The zero parameters repeat the 4.
  t.push_back(s3m_probe("S3M D0x slide down", {cell(0, c4, in_sine), fx(1, 'D', 0x04), fx(2, 'D', 0), fx(3, 'D', 0)}));
  t.push_back(s3m_probe("S3M Dx0 slide up", {cell(0, c4, in_sine, vol(8)), fx(1, 'D', 0x40), fx(2, 'D', 0x40)}));
  t.push_back(s3m_probe("S3M DFx and DxF fine slides",
                        {cell(0, c4, in_sine, vol(40)), fx(1, 'D', 0xF8), fx(2, 'D', 0xF8),
                         fx(3, 'D', 0x8F), fx(4, 'D', 0xFF)}));
  // Fifteen a tick empties volume 64 in five steps, so the slide up in row 4 starts from silence.
  t.push_back(s3m_probe("S3M D0F on every tick", {cell(0, c4, in_sine), fx(2, 'D', 0x0F), fx(4, 'D', 0xF0)}));
  t.push_back(s3m_probe("S3M Dxy both digits", {cell(0, c4, in_sine), fx(1, 'D', 0x32), fx(2, 'D', 0x32)}));
  {
    // With this flag slides also act on a row's first tick, so each row takes 24 instead of 20:
    // 64, 40, 16.
    ProbeFixture f = s3m_probe("S3M fast slides flag", {cell(0, c4, in_sine), fx(1, 'D', 0x04), fx(2, 'D', 0x04)});
    f.s3m_flags = 64;
    t.push_back(f);
  }
  // 0x08 slides on the ticks after the first and 0 repeats it. 0xF4 moves once by four, and 0xE8
  // once by eight quarter steps, which equals two.
  t.push_back(s3m_probe("S3M E portamento down",
                        {cell(0, c4, in_sine), fx(1, 'E', 0x08), fx(2, 'E', 0), fx(3, 'E', 0xF4),
                         fx(4, 'E', 0xE8)}));
  t.push_back(s3m_probe("S3M F portamento up",
                        {cell(0, c4, in_sine), fx(1, 'F', 0x08), fx(2, 'F', 0), fx(3, 'F', 0xF4),
                         fx(4, 'F', 0xE8)}));
  t.push_back(s3m_probe("S3M G tone portamento",
                        {cell(0, c4, in_sine), cell(2, c5, in_sine, 0, 'G', 0x10), fx(3, 'G', 0),
                         fx(4, 'G', 0), cell(6, c3, 0, 0, 'G', 0x20), fx(7, 'G', 0)}));
  t.push_back(s3m_probe("S3M H vibrato", {cell(0, c4, in_sine, 0, 'H', 0x48), fx(1, 'H', 0), fx(2, 'H', 0x80), fx(3, 'H', 0x8F)}));
  t.push_back(s3m_probe("S3M U fine vibrato", {cell(0, c4, in_sine, 0, 'U', 0x4F), fx(1, 'U', 0), fx(2, 'H', 0)}));
  t.push_back(s3m_probe("S3M I tremor", {cell(0, c4, in_sine, 0, 'I', 0x21), fx(1, 'I', 0), fx(2, 'I', 0x12)}));
  t.push_back(s3m_probe("S3M J arpeggio", {cell(0, c4, in_sine, 0, 'J', 0x47), fx(1, 'J', 0), fx(2, 'J', 0x0C)}));
  // K's parameter is only the volume slide; the vibrato's speed and depth are those H left in row
  // 0. The next probe's L depends on the earlier G in the same way.
  t.push_back(s3m_probe("S3M K vibrato and slide", {cell(0, c4, in_sine, 0, 'H', 0x46), fx(1, 'K', 0x02), fx(2, 'K', 0x20)}));
  t.push_back(s3m_probe("S3M L tone portamento and slide",
                        {cell(0, c4, in_sine), cell(1, c5, in_sine, 0, 'G', 0x08), fx(2, 'L', 0x02), fx(3, 'L', 0x20)}));
  // The offset counts 256 values a unit. 0x20 starts at value 8192, halfway, where the sine is
  // already 12 dB down, and 0x30 at 12288, 18 dB down, so the level shows where the note began.
  t.push_back(s3m_probe("S3M O offset", {cell(0, c4, in_decay, 0, 'O', 0x20), cell(2, c4, in_decay), cell(4, c4, 0), cell(6, c4, in_decay, 0, 'O', 0x30)}));
  t.push_back(s3m_probe("S3M O00 recalls the offset",
                        {cell(0, c4, in_decay, 0, 'O', 0x20), cell(4, c4, in_decay, 0, 'O', 0),
                         cell(8, c4, in_decay), cell(12, c4, in_decay, 0, 'O', 0)}));
  // The decaying sine makes each restart visible, since the level jumps back up; the looping sine
  // would hide it.
  t.push_back(s3m_probe("S3M Q retrigger", {cell(0, c4, in_decay, 0, 'Q', 0x03), fx(1, 'Q', 0x82), fx(2, 'Q', 0xB3)}));
  t.push_back(s3m_probe("S3M R tremolo", {cell(0, c4, in_sine, 0, 'R', 0x48), fx(1, 'R', 0), fx(2, 'R', 0x8C)}));
  t.push_back(s3m_probe("S3M S1x glissando",
                        {cell(0, c4, in_sine, 0, 'S', 0x11), cell(1, c5, in_sine, 0, 'G', 0x04), fx(2, 'G', 0), fx(3, 'G', 0)}));
  t.push_back(s3m_probe("S3M S2x finetune", {cell(0, c4, in_sine, 0, 'S', 0x20), cell(2, c4, in_sine, 0, 'S', 0x2F)}));
  // A cell holds one effect, so the waveform is set in one row and the vibrato that uses it
  // follows in the next.
  t.push_back(s3m_probe("S3M S3x vibrato waveforms",
                        {cell(0, c4, in_sine, 0, 'S', 0x31), fx(1, 'H', 0x48), fx(2, 'S', 0x32), fx(3, 'H', 0x48)}));
  t.push_back(s3m_probe("S3M S4x tremolo waveforms",
                        {cell(0, c4, in_sine, 0, 'S', 0x41), fx(1, 'R', 0x48), fx(2, 'S', 0x42), fx(3, 'R', 0x48)}));
  t.push_back(s3m_probe("S3M S8x pan", {cell(0, c4, in_sine, 0, 'S', 0x80), fx(2, 'S', 0x8F), fx(4, 'S', 0x84)}));
  // Rows 1 to 3 play three times in all: once, then the two repeats that 0xB2 asks for.
  t.push_back(s3m_probe("S3M SBx pattern loop", {cell(0, c4, in_sine), fx(1, 'S', 0xB0), cell(2, e4, in_sine), fx(3, 'S', 0xB2)}));
  t.push_back(s3m_probe("S3M SCx note cut", {cell(0, c4, in_sine, 0, 'S', 0xC3), cell(2, c4, in_sine)}));
  // C-4 goes on through ticks 0 to 2 of row 2, and C-5 starts at tick 3.
  t.push_back(s3m_probe("S3M SDx note delay", {cell(0, c4, in_sine), cell(2, c5, in_sine, 0, 'S', 0xD3)}));
  t.push_back(s3m_probe("S3M SEx pattern delay", {cell(0, c4, in_sine), cell(1, e4, in_sine, 0, 'S', 0xE2), cell(2, g4, in_sine, 0, 'D', 0xF2)}));
  // 0x50 is 80 BPM and 0xC0 is 192, so a tick goes from 882 frames to about 1378 and then 574.
  t.push_back(s3m_probe("S3M T tempo", {cell(0, c4, in_sine), fx(2, 'T', 0x50), fx(5, 'T', 0xC0)}));
  t.push_back(s3m_probe("S3M V global volume", {cell(0, c4, in_sine), fx(2, 'V', 0x20), fx(4, 'V', 0x08), fx(6, 'V', 0x40)}));
  t.push_back(s3m_probe("S3M X pan (players' extension)", {cell(0, c4, in_sine, 0, 'X', 0x00), fx(2, 'X', 0x80), fx(4, 'X', 0x60)}));
  t.push_back(s3m_probe("S3M note cut and volume column",
                        {cell(0, c4, in_sine, vol(20)), cell(2, s3m_note_cut, 0), cell(3, c4, 0), cell(4, 0, 0, vol(64)), cell(6, c5, in_quiet)}));
  t.push_back(s3m_probe("S3M instrument alone",
                        {cell(0, c4, in_sine, vol(10)), cell(2, 0, in_sine), cell(4, 0, in_quiet)}));
  t.push_back(s3m_probe("S3M right channel and pans", {on(1, cell(0, c4, in_sine)), on(1, cell(4, e4, in_quiet))}));
  {
    // Channel 0 is cut in the row where channel 1 starts, because the pitch is measured on the sum
    // of everything sounding and two notes at once would blur it.
    ProbeFixture f = s3m_probe("S3M mono", {cell(0, c4, in_sine), cell(2, s3m_note_cut, 0),
                                           on(1, cell(2, g4, in_sine)), on(1, fx(4, 'S', 0x80)),
                                           on(1, fx(6, 'X', 0x20))});
    // The default 0xB0 without its top bit, the stereo one. The volume stays 48.
    f.master_volume = 0x30;
    t.push_back(f);
  }
  {
    ProbeFixture f = s3m_probe("S3M Amiga limits", {cell(0, c6, in_sine, 0, 'F', 0x20), fx(1, 'F', 0x20), fx(2, 'F', 0x20), cell(4, c3, in_sine, 0, 'E', 0x40), fx(5, 'E', 0x40)});
    f.s3m_flags = 16;
    t.push_back(f);
  }
  return t;
}

// The loop spans all the values. Doubling c2spd from 8363 to 16726 raises the same note by an
// octave, from about 261 Hz to 523 Hz.
S3mInstrumentDescription probe_sine(uint8_t volume, uint32_t c2spd) {
  S3mInstrumentDescription instrument;
  for (int i = 0; i < sine_cycle * sine_cycles; ++i) {
    instrument.values.push_back(static_cast<int16_t>(
        std::lround(sine_amplitude * std::sin(2.0 * std::numbers::pi * i / sine_cycle))));
  }
  instrument.wide = true;
  instrument.loop = true;
  instrument.loop_start = 0;
  instrument.loop_end = static_cast<uint32_t>(instrument.values.size());
  instrument.volume = volume;
  instrument.c2spd = c2spd;
  return instrument;
}

}  // namespace

const std::vector<ProbeFixture>& probe_s3m_fixtures() {
  static const std::vector<ProbeFixture> table = s3m_probe_table();
  return table;
}

// Each cell must name a pattern that the orders reach, since patterns are made only up to the
// highest one ordered and the cell's pattern indexes them directly.
std::vector<uint8_t> probe_build_s3m(const ProbeFixture& fixture) {
  S3mModule module;
  module.name = "probe";
  module.tracker_version = 0x1320;
  module.speed = static_cast<uint8_t>(fixture.speed);
  module.tempo = static_cast<uint8_t>(fixture.bpm);
  module.master_volume = fixture.master_volume;
  module.flags = fixture.s3m_flags;
  module.channel_settings.clear();
  for (uint16_t c = 0; c < fixture.channels; ++c) {
    // Even channels take the left settings from 0 and odd ones the right settings from 8: channels
    // 0, 1, 2, 3 become 0, 8, 1, 9.
    module.channel_settings.push_back(static_cast<uint8_t>(c % 2 == 0 ? c / 2 : 8 + c / 2));
  }
  // As Scream Tracker 3 saves a file: an even order count, the pan table, each sample's
  // runtime address as its SoundBlaster driver leaves it.
  module.orders = fixture.orders;
  if (module.orders.size() % 2 != 0) module.orders.push_back(s3m_order_end_byte);
  for (uint16_t c = 0; c < fixture.channels; ++c) {
    module.pans.push_back(static_cast<uint8_t>(c % 2 == 0 ? 3 : 12));
  }
  uint8_t patterns = 0;
  // Counts from the fixture's own orders, not the padded copy, whose end byte 255 would be taken
  // for a pattern. Orders 0, 1, 2 give three patterns.
  for (uint8_t order : fixture.orders) patterns = order + 1 > patterns ? order + 1 : patterns;
  for (uint8_t p = 0; p < patterns; ++p) module.patterns.push_back(s3m_pattern_make(fixture.channels));
  for (const ProbeCell& c : fixture.cells) {
    S3mCell& out = s3m_cell(&module.patterns[c.pattern], c.row, c.channel);
    if (c.note == s3m_note_cut) {
      out.note = s3m_file_note_cut;
    } else if (c.note != 0) {
      const int index = c.note - s3m_note_first;
      // Splits the one-based note into octave and semitone: note 50 has index 49, which is octave
      // 4, semitone 1.
      out.note = s3m_file_note(index / s3m_semitones, index % s3m_semitones);
    }
    out.instrument = c.instrument;
    // Undoes the plus one: 0 leaves the column empty, 1 writes volume 0 and 65 writes 64.
    out.volume = c.volume == 0 ? s3m_file_volume_none : static_cast<uint8_t>(c.volume - 1);
    out.command = c.effect;
    out.param = c.param;
  }
  // A pattern past the fixture's rows ends them with a break.
  if (fixture.rows < s3m_file_rows) {
    for (S3mPattern& pattern : module.patterns) {
      S3mCell& last = s3m_cell(&pattern, fixture.rows - 1, fixture.channels - 1);
      // An effect already in this cell is kept, and that pattern then runs on through its empty
      // rows.
      if (last.command == 0) last.command = s3m_letter('C');
    }
  }
  S3mInstrumentDescription decay;
  for (int i = 0; i < decay_values; ++i) {
    const double gain = std::pow(decay_end_gain, static_cast<double>(i) / decay_values);
    decay.values.push_back(static_cast<int16_t>(
        std::lround(sine_amplitude * gain * std::sin(2.0 * std::numbers::pi * i / sine_cycle))));
  }
  decay.wide = true;
  module.instruments = {probe_sine(64, 8363), decay, probe_sine(32, 16726)};
  for (S3mInstrumentDescription& instrument : module.instruments) instrument.runtime_address = 1;
  return s3m_write(module);
}
