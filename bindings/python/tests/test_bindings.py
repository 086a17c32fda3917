"""The Python bindings against sonovar-render: 30 s of the demo song and of a shared module
at 44100 and 48000 Hz, 16-bit, and at 48000 Hz in floats with the sinc interpolation,
separation and gain, are the renderer's bytes (as bytes and as a numpy array); a seek and the
controls give the renderer's bytes for --start, --mute and the factors; subsongs, lengths,
names and cells come through as the library gives them.

Run with SONOVAR_LIBRARY (the shared library), SONOVAR_RENDER (sonovar-render),
SONOVAR_SOURCE (the source tree) and SONOVAR_SHARED (the shared collection, may be absent).
"""

import os
import subprocess
import tempfile
import unittest

import sonovar

RENDER = os.environ["SONOVAR_RENDER"]
DEMO = os.path.join(os.environ["SONOVAR_SOURCE"], "velmarch.xm")
SHARED_SONG = os.path.join(os.environ.get("SONOVAR_SHARED", ""), "modules", "songs",
                           "chip_overture.xm")
FRAME_BYTES = 4  # two 16-bit values
FLOAT_VALUE_BYTES = 4


def rendered(module, seconds, *options, rate=44100, frame_bytes=FRAME_BYTES):
    """sonovar-render's raw bytes at `rate`, cut to exactly `seconds` x rate frames."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.raw")
        subprocess.run([RENDER, "--quiet", "--raw", "--rate", str(rate), "--seconds", str(seconds),
                        *options, module, out], check=True)
        with open(out, "rb") as file:
            return file.read()[: int(seconds * rate) * frame_bytes]


class Renders(unittest.TestCase):
    def test_thirty_seconds_are_the_renderers_bytes(self):
        songs = [DEMO] + ([SHARED_SONG] if os.path.exists(SHARED_SONG) else [])
        for path, rate in [(song, rate) for song in songs for rate in (44100, 48000)]:
            with self.subTest(song=os.path.basename(path), rate=rate):
                expected = rendered(path, 30, rate=rate)
                with sonovar.Module.from_file(path) as module:
                    module.start(rate=rate)
                    per_call = 7000 if rate == 44100 else 6000  # 30 s in 189 or 240 calls
                    got = b"".join(module.render(per_call) for _ in range(30 * rate // per_call))
                    self.assertEqual(len(got), len(expected))
                    self.assertEqual(got, expected)
                    self.assertAlmostEqual(module.position["seconds"], 30.0, places=6)

    def test_thirty_seconds_in_floats_are_the_renderers(self):
        songs = [DEMO] + ([SHARED_SONG] if os.path.exists(SHARED_SONG) else [])
        for path in songs:
            with self.subTest(song=os.path.basename(path)):
                expected = rendered(path, 30, "--float", "--interpolation", "sinc",
                                    "--stereo-separation", "70", "--gain", "-3.5", rate=48000,
                                    frame_bytes=2 * FLOAT_VALUE_BYTES)
                with sonovar.Module.from_file(path) as module:
                    module.start(rate=48000, sample_format="float", interpolation="sinc",
                                 stereo_separation=70, gain_db=-3.5)
                    got = b"".join(module.render(6000) for _ in range(240))  # 1440000 frames
                    self.assertEqual(len(got), len(expected))
                    self.assertEqual(got, expected)

    def test_numpy_array_holds_the_same_frames(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("no numpy")
        expected = numpy.frombuffer(rendered(DEMO, 2), dtype=numpy.int16).reshape(-1, 2)
        with open(DEMO, "rb") as file:
            module = sonovar.Module(file.read())
        module.start()
        got = numpy.concatenate([module.render_array(44100), module.render_array(44100)])
        self.assertEqual(got.shape, (88200, 2))
        self.assertTrue(numpy.array_equal(got, expected))
        with sonovar.Module.from_file(DEMO) as floats:
            floats.start(sample_format="float")
            values = floats.render_array(2 * 44100)
        self.assertEqual(values.dtype, numpy.float32)
        # Rounded to 16 bits, the floats are the 16-bit frames wherever those are not clipped.
        rounded = numpy.rint(values.astype(numpy.float64) * 32768)
        unclipped = numpy.abs(rounded) < 32767
        self.assertTrue(unclipped.any())
        self.assertTrue(numpy.array_equal(rounded[unclipped], got[unclipped]))
        module.close()
        with self.assertRaises(sonovar.SonovarError):
            module.render(1)

    def test_seek_and_controls_are_the_renderers_start_mute_and_factors(self):
        expected = rendered(DEMO, 3, "--start", "41.5", "--mute", "1,3", "--tempo-factor",
                            "1.25", "--pitch-factor", "0.9")
        with sonovar.Module.from_file(DEMO) as module:
            module.start(mute=[0, 2], tempo_factor=1.25, pitch_factor=0.9)
            module.seek(seconds=41.5)
            self.assertEqual(module.render(3 * 44100), expected)
            module.seek(order=5, row=0)
            module.render(1)  # the position is that of the last frame handed out
            self.assertEqual((module.position["order"], module.position["row"]), (5, 0))


class Describes(unittest.TestCase):
    def test_names_subsongs_lengths_and_cells(self):
        with sonovar.Module.from_file(DEMO) as module:
            self.assertEqual(module.format, "XM")
            self.assertEqual(module.title, "Velvet March")
            self.assertEqual(module.channels, 10)
            self.assertEqual(len(module.orders), 25)
            self.assertIn("tuba", module.instruments)
            self.assertEqual(module.samples(module.instruments.index("tuba")), ["tuba"])
            self.assertEqual(module.subsongs(rules="compact"), [(0, module.length(rules="compact"))])
            # 1:34.2 to order 24, in whole blocks, as the renderer's --info says.
            self.assertAlmostEqual(module.length(rules="compact") / 44100, 94.2, delta=0.06)
            row = module.row(module.orders[0], 0)
            self.assertEqual(len(row), 10)
            self.assertTrue(any(cell[0] != 0 for cell in row))
            with self.assertRaises(sonovar.SonovarError):
                module.length(subsong=3)
            self.assertIsNone(module.position)
            module.start(rules="compact")
            self.assertEqual(module.rules, "compact")
            self.assertEqual(module.playing_length(), module.length(rules="compact"))

    def test_refusals_carry_the_librarys_reason(self):
        with self.assertRaises(sonovar.SonovarError) as caught:
            sonovar.Module(b"not a module at all")
        self.assertIn("not a module", str(caught.exception))
        self.assertEqual(caught.exception.error, 1)  # SV_ERROR_NOT_MODULE
        with self.assertRaises(sonovar.SonovarError):
            sonovar.Module.from_file("/nonexistent/song.xm")
        self.assertEqual(sonovar.library_version(), sonovar.__version__)
        self.assertTrue(sonovar.rules_available("ft2"))
        self.assertFalse(sonovar.rules_available("amiga"))


if __name__ == "__main__":
    unittest.main()
