"""Python bindings of sonovar's C interface (include/sonovar/sonovar.h), through ctypes.

Load a module, read what it holds, list its subsongs and lengths, start it with options,
render 16-bit or float stereo frames into bytes or a numpy array, seek exactly, mute, solo and
change its tempo and pitch while it plays:

    import sonovar
    with sonovar.Module.from_file("song.xm") as module:
        print(module.title, module.channels, module.subsongs())
        module.start(rate=48000, subsong=0, mute=[2])
        module.seek(seconds=30)
        frames = module.render_array(48000)   # (48000, 2) int16, with numpy

The library is found as SONOVAR_LIBRARY names it, else as the system's loader finds
libsonovar.so.0.3.  A module's calls are made from one thread at a time, as the C
interface's rendering-thread rule says; modules are independent of each other.
"""

import ctypes
import os

__all__ = ["Module", "SonovarError", "library_version", "rules_available", "RATE"]
__version__ = "0.3.0"

RATE = 44100
# The sample formats and interpolations by name, as the C interface numbers them.
_FORMATS = {"s16": 0, "float": 1}
_INTERPOLATIONS = {"linear": 0, "nearest": 1, "cubic": 2, "sinc": 3}
_REASON_BYTES = 160
_FRAME_VALUES = 2
_SONAME = "libsonovar.so.0.3"


class SonovarError(Exception):
    """A refusal of the library, with its one-line reason; `error` is the library's error
    code (an sv_error: 1 not a module, 2 damaged, 3 unreadable, 4 out of memory,
    5 unsupported, 6 a bad argument), 0 where the bindings refuse on their own."""

    def __init__(self, reason, error=0):
        super().__init__(reason)
        self.error = error


class _Position(ctypes.Structure):
    _fields_ = [
        ("order", ctypes.c_int32),
        ("pattern", ctypes.c_int32),
        ("row", ctypes.c_int32),
        ("speed", ctypes.c_int32),
        ("tempo", ctypes.c_int32),
        ("ends", ctypes.c_uint32),
        ("frames", ctypes.c_uint64),
        ("seconds", ctypes.c_double),
    ]


class _StartOptions(ctypes.Structure):
    _fields_ = [
        ("rate", ctypes.c_int32),
        ("levels", ctypes.c_int32),
        ("subsong", ctypes.c_int32),
        ("format", ctypes.c_int32),
        ("interpolation", ctypes.c_int32),
        ("stereo_separation", ctypes.c_int32),
        ("gain_db", ctypes.c_double),
    ]


class _Status(ctypes.Structure):
    _fields_ = [("error", ctypes.c_int32), ("reason", ctypes.c_char * _REASON_BYTES)]


class _Subsong(ctypes.Structure):
    _fields_ = [("start_order", ctypes.c_int32), ("frames", ctypes.c_int64)]


class _Cell(ctypes.Structure):
    _fields_ = [
        ("note", ctypes.c_uint8),
        ("instrument", ctypes.c_uint8),
        ("volume", ctypes.c_uint8),
        ("effect", ctypes.c_uint8),
        ("param", ctypes.c_uint8),
    ]


_library = None


def _declare(lib):
    """The C functions' argument and result types."""
    module_p = ctypes.c_void_p
    text = ctypes.c_char_p
    size = ctypes.c_size_t
    i32 = ctypes.c_int
    table = {
        "sv_version": (text, []),
        "sv_rules_available": (i32, [text]),
        "sv_error_text": (text, [i32]),
        "sv_load_memory": (module_p, [ctypes.c_void_p, size, ctypes.POINTER(_Status)]),
        "sv_load_file": (module_p, [text, ctypes.POINTER(_Status)]),
        "sv_levels": (i32, [module_p, ctypes.POINTER(ctypes.c_float), i32]),
        "sv_free": (None, [module_p]),
        "sv_warnings": (text, [module_p]),
        "sv_title": (text, [module_p]),
        "sv_tracker": (text, [module_p]),
        "sv_format": (text, [module_p]),
        "sv_message": (text, [module_p]),
        "sv_channels": (i32, [module_p]),
        "sv_orders": (i32, [module_p]),
        "sv_order_pattern": (i32, [module_p, i32]),
        "sv_patterns": (i32, [module_p]),
        "sv_pattern_rows": (i32, [module_p, i32]),
        "sv_pattern_row": (i32, [module_p, i32, i32, ctypes.POINTER(_Cell), i32]),
        "sv_instruments": (i32, [module_p]),
        "sv_instrument_name": (text, [module_p, i32]),
        "sv_samples": (i32, [module_p, i32]),
        "sv_sample_name": (text, [module_p, i32, i32]),
        "sv_subsongs": (i32, [module_p, text, ctypes.c_int32, ctypes.POINTER(_Subsong), i32]),
        "sv_length_of": (ctypes.c_int64, [module_p, text, i32, ctypes.c_int32]),
        "sv_start_options_default": (None, [ctypes.POINTER(_StartOptions)]),
        "sv_start_with": (i32, [module_p, text, ctypes.POINTER(_StartOptions),
                                ctypes.POINTER(_Status)]),
        "sv_rules": (text, [module_p]),
        "sv_render": (size, [module_p, ctypes.c_void_p, size]),
        "sv_render_float": (size, [module_p, ctypes.c_void_p, size]),
        "sv_jump": (i32, [module_p, i32]),
        "sv_stop": (None, [module_p]),
        "sv_playing": (i32, [module_p]),
        "sv_get_position": (i32, [module_p, ctypes.POINTER(_Position)]),
        "sv_length": (ctypes.c_int64, [module_p]),
        "sv_seek_frame": (i32, [module_p, ctypes.c_uint64]),
        "sv_seek_seconds": (i32, [module_p, ctypes.c_double]),
        "sv_seek_order_row": (i32, [module_p, i32, i32]),
        "sv_set_mute": (i32, [module_p, i32, i32]),
        "sv_set_solo": (i32, [module_p, i32, i32]),
        "sv_set_channel_volume": (i32, [module_p, i32, ctypes.c_double]),
        "sv_set_tempo_factor": (i32, [module_p, ctypes.c_double]),
        "sv_set_pitch_factor": (i32, [module_p, ctypes.c_double]),
    }
    for name, (result, arguments) in table.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def _lib():
    """The C library, loaded on first use."""
    global _library
    if _library is None:
        # By its soname, the interface version these bindings declare: a search by the bare
        # name could find another version's library, whose functions differ.
        path = os.environ.get("SONOVAR_LIBRARY") or _SONAME
        try:
            _library = _declare(ctypes.CDLL(path))
        except OSError as error:
            raise SonovarError(
                f"cannot load the sonovar library ({path}): {error}; install it, or name it "
                "in SONOVAR_LIBRARY") from error
    return _library


def _refusal(status, fallback):
    """The library's refusal in *status as a SonovarError."""
    return SonovarError(_text(status.reason) or fallback, status.error)


def _text(value):
    return value.decode("ascii", "replace") if value is not None else ""


def _name(rules):
    return rules.encode("ascii") if rules is not None else None


def library_version():
    """The C library's version, "MAJOR.MINOR.PATCH"."""
    return _text(_lib().sv_version())


def rules_available(name):
    """True when the library has the replay rules of that name ("compact", "ft2")."""
    return _lib().sv_rules_available(name.encode("ascii")) == 1


class Module:
    """One loaded module and, once started, its playing engine."""

    def __init__(self, data):
        """Loads a module from bytes; SonovarError with the library's reason when refused."""
        lib = _lib()
        status = _Status()
        data = bytes(data)
        self._handle = lib.sv_load_memory(data, len(data), ctypes.byref(status))
        if not self._handle:
            raise _refusal(status, "the module was refused")
        self._rate = RATE
        self._float = False

    @classmethod
    def from_file(cls, path):
        """Loads the module in the file at `path`."""
        module = cls.__new__(cls)
        lib = _lib()
        status = _Status()
        module._handle = lib.sv_load_file(os.fsencode(path), ctypes.byref(status))
        if not module._handle:
            raise _refusal(status, "the module was refused")
        module._rate = RATE
        return module

    # --- life ---------------------------------------------------------------------------

    def close(self):
        """Stops and frees the module; further calls raise SonovarError."""
        if getattr(self, "_handle", None):
            _lib().sv_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _h(self):
        if not self._handle:
            raise SonovarError("the module was closed")
        return self._handle

    # --- what it holds ------------------------------------------------------------------

    @property
    def title(self):
        return _text(_lib().sv_title(self._h()))

    @property
    def tracker(self):
        return _text(_lib().sv_tracker(self._h()))

    @property
    def format(self):
        return _text(_lib().sv_format(self._h()))

    @property
    def message(self):
        return _text(_lib().sv_message(self._h()))

    @property
    def warnings(self):
        """The damage a tolerant load read past, one line; "" for a whole module."""
        return _text(_lib().sv_warnings(self._h()))

    @property
    def channels(self):
        return _lib().sv_channels(self._h())

    @property
    def orders(self):
        """The order table: the pattern each order plays."""
        lib = _lib()
        return [lib.sv_order_pattern(self._h(), i) for i in range(lib.sv_orders(self._h()))]

    @property
    def patterns(self):
        return _lib().sv_patterns(self._h())

    def pattern_rows(self, pattern):
        return _lib().sv_pattern_rows(self._h(), pattern)

    def row(self, pattern, row):
        """The cells of a pattern row: one (note, instrument, volume, effect, param) per channel."""
        cells = (_Cell * max(self.channels, 1))()
        count = _lib().sv_pattern_row(self._h(), pattern, row, cells, len(cells))
        return [(c.note, c.instrument, c.volume, c.effect, c.param) for c in cells[:count]]

    @property
    def instruments(self):
        """The instruments' names, in the file's order."""
        lib = _lib()
        return [_text(lib.sv_instrument_name(self._h(), i)) for i in range(lib.sv_instruments(self._h()))]

    def samples(self, instrument):
        """The names of the samples of instrument `instrument` (0 ..)."""
        lib = _lib()
        count = lib.sv_samples(self._h(), instrument)
        return [_text(lib.sv_sample_name(self._h(), instrument, s)) for s in range(count)]

    # --- subsongs and lengths, without a start ------------------------------------------

    def subsongs(self, rules=None, rate=RATE):
        """Each subsong as (first order, length in frames or None for no end)."""
        lib = _lib()
        count = lib.sv_subsongs(self._h(), _name(rules), rate, None, 0)
        if count == 0:
            raise SonovarError("no subsongs: the rules are unknown or refuse the module, or the "
                               "rate is outside 8000 to 192000 Hz")
        table = (_Subsong * count)()
        lib.sv_subsongs(self._h(), _name(rules), rate, table, count)
        return [(s.start_order, s.frames if s.frames >= 0 else None) for s in table]

    def length(self, rules=None, subsong=0, rate=RATE):
        """The frames a render of the subsong plays to its end (whole blocks), None for none."""
        frames = _lib().sv_length_of(self._h(), _name(rules), subsong, rate)
        if frames == -2:
            raise SonovarError(f"no length: no subsong {subsong}, or the rules or the rate are "
                               "not to be had")
        return frames if frames >= 0 else None

    # --- playing ------------------------------------------------------------------------

    def start(self, rules=None, rate=RATE, subsong=0, mute=(), solo=(), tempo_factor=1.0,
              pitch_factor=1.0, volumes=None, levels=True, sample_format="s16",
              interpolation="linear", stereo_separation=100, gain_db=0.0):
        """Starts from the subsong's beginning with the options and controls (channels from 0;
        `volumes` maps a channel to 0.0 .. 1.0; levels=False skips measuring the channels'
        levels, for a render nobody watches).  sample_format "s16" renders signed 16-bit
        values, "float" 32-bit floats (full scale 1.0, not clipped); interpolation is one of
        "linear", "nearest", "cubic", "sinc"; stereo_separation in percent (0 .. 200),
        gain_db in decibels (-96 .. 24)."""
        if sample_format not in _FORMATS:
            raise SonovarError(f"no sample format {sample_format!r} (s16, float)")
        if interpolation not in _INTERPOLATIONS:
            raise SonovarError(f"no interpolation {interpolation!r} "
                               f"({', '.join(_INTERPOLATIONS)})")
        lib = _lib()
        options = _StartOptions()
        lib.sv_start_options_default(ctypes.byref(options))
        options.rate = rate
        options.subsong = subsong
        options.levels = 1 if levels else 0
        options.format = _FORMATS[sample_format]
        options.interpolation = _INTERPOLATIONS[interpolation]
        options.stereo_separation = stereo_separation
        options.gain_db = gain_db
        status = _Status()
        if lib.sv_start_with(self._h(), _name(rules), ctypes.byref(options),
                             ctypes.byref(status)) != 1:
            raise _refusal(status, "the module cannot start")
        self._rate = rate
        self._float = sample_format == "float"
        for channel in mute:
            self.set_mute(channel, True)
        for channel in solo:
            self.set_solo(channel, True)
        for channel, volume in (volumes or {}).items():
            self.set_channel_volume(channel, volume)
        if tempo_factor != 1.0:
            self.set_tempo_factor(tempo_factor)
        if pitch_factor != 1.0:
            self.set_pitch_factor(pitch_factor)

    def stop(self):
        _lib().sv_stop(self._h())

    @property
    def playing(self):
        return _lib().sv_playing(self._h()) == 1

    @property
    def rules(self):
        return _text(_lib().sv_rules(self._h())) if self.playing else None

    @property
    def rate(self):
        return self._rate

    def _render_into(self, address, frames):
        lib = _lib()
        call = lib.sv_render_float if self._float else lib.sv_render
        done = call(self._h(), address, frames)
        if done != frames and frames != 0:
            raise SonovarError("the module is not playing")

    def render(self, frames):
        """The next `frames` frames as bytes, stereo in native order: signed 16-bit values,
        or 32-bit floats after a start with sample_format="float"."""
        value_bytes = 4 if self._float else 2
        buffer = ctypes.create_string_buffer(frames * _FRAME_VALUES * value_bytes)
        self._render_into(buffer, frames)
        return buffer.raw

    def render_array(self, frames):
        """The next `frames` frames as a numpy array of shape (frames, 2): int16, or float32
        after a start with sample_format="float"."""
        import numpy  # only where numpy is there

        kind = numpy.float32 if self._float else numpy.int16
        out = numpy.empty((frames, _FRAME_VALUES), dtype=kind)
        self._render_into(out.ctypes.data_as(ctypes.c_void_p), frames)
        return out

    @property
    def position(self):
        """Where the last frame handed out stands: order, pattern, row, speed, tempo, ends,
        frames, seconds (a dict); None before a start."""
        at = _Position()
        if _lib().sv_get_position(self._h(), ctypes.byref(at)) != 1:
            return None
        return {name: getattr(at, name) for name, _ in _Position._fields_}

    def levels(self):
        """Each channel's level over the block holding the last frame handed out, 0.0 .. 1.0."""
        values = (ctypes.c_float * max(self.channels, 1))()
        count = _lib().sv_levels(self._h(), values, len(values))
        return list(values[:count])

    def playing_length(self):
        """The length of what plays (its rules, rate, subsong, tempo factor), None for none."""
        frames = _lib().sv_length(self._h())
        return frames if frames >= 0 else None

    def seek(self, frame=None, seconds=None, order=None, row=0):
        """Goes to a frame, a time, or the first frame of an order's row: the frames rendered
        next are exactly those of the render from the start from there on."""
        lib = _lib()
        if frame is not None:
            ok = lib.sv_seek_frame(self._h(), frame)
        elif seconds is not None:
            ok = lib.sv_seek_seconds(self._h(), seconds)
        elif order is not None:
            ok = lib.sv_seek_order_row(self._h(), order, row)
        else:
            raise ValueError("seek takes a frame, seconds, or an order (and row)")
        if ok != 1:
            raise SonovarError("cannot seek there (not playing, or a row the song never plays)")

    def jump(self, order):
        if _lib().sv_jump(self._h(), order) != 1:
            raise SonovarError(f"cannot jump to order {order}")

    # --- live control (from the engine's next block) -------------------------------------

    def _control(self, result, what):
        if result != 1:
            raise SonovarError(f"{what}: not playing, or out of range")

    def set_mute(self, channel, muted=True):
        self._control(_lib().sv_set_mute(self._h(), channel, int(bool(muted))), "mute")

    def set_solo(self, channel, solo=True):
        self._control(_lib().sv_set_solo(self._h(), channel, int(bool(solo))), "solo")

    def set_channel_volume(self, channel, volume):
        self._control(_lib().sv_set_channel_volume(self._h(), channel, volume), "channel volume")

    def set_tempo_factor(self, factor):
        self._control(_lib().sv_set_tempo_factor(self._h(), factor), "tempo factor")

    def set_pitch_factor(self, factor):
        self._control(_lib().sv_set_pitch_factor(self._h(), factor), "pitch factor")
