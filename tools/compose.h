// The demo-module composer: "Velvet March" (velmarch.xm), the project's own module, as a
// description for the XM writer, and its image padded to the size the player reads.  Every
// sample is synthesised here in integer arithmetic, so every build writes the same bytes.
// No process-wide state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/xm_writer.h"

// The player reads the module as exactly this many bytes: the image is the module, then
// zero padding after its last sample data (the loader never reads the padding).
constexpr size_t compose_module_bytes = 42069;

// The order index at which the player stops; orders 0 to 23 are the piece as heard.
constexpr int compose_end_order = 24;

// The composition: header, orders, patterns, instruments and their synthesised samples.
XmModule compose_velmarch();

// The image of any module description padded with zeros to compose_module_bytes; fills
// *layout when it is not null.  False, with *error saying by how much, when the module
// itself is longer than compose_module_bytes (the image is then left empty).
[[nodiscard]] bool compose_image(const XmModule* module, std::vector<uint8_t>* image,
                                 XmLayout* layout, std::string* error);

// compose_image of compose_velmarch(): the bytes of velmarch.xm.
[[nodiscard]] bool compose_velmarch_image(std::vector<uint8_t>* image, XmLayout* layout,
                                          std::string* error);
