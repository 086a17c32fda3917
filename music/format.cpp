// The table of module formats this build reads and the load through it.  The table is
// constant; no state of its own, any thread.
#include "music/format.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "music/it_info.h"
#include "music/mod_info.h"
#include "music/s3m_info.h"
#include "music/song.h"

namespace {

// An extended module begins with these 17 bytes.
constexpr char xm_signature[] = "Extended Module: ";
constexpr size_t xm_signature_bytes = sizeof(xm_signature) - 1;

bool xm_probe(const uint8_t* image, size_t length) {
  return image != nullptr && length >= xm_signature_bytes &&
         std::memcmp(image, xm_signature, xm_signature_bytes) == 0;
}

Song* xm_load(const uint8_t* image, size_t length, SongLoad mode, char* reason, size_t reason_bytes,
              LoadError* error) {
  return song_load_as(image, length, mode, reason, reason_bytes, error);
}

// Every format this build reads, probed in this order.  The 15-sample MOD layout has no
// signature, only structural checks that another format's file might pass: it stays last,
// behind every format a signature tells.
constexpr ModuleFormat module_formats[] = {
    {xm_format_name, xm_probe, xm_signature_bytes, xm_load},
    {s3m_format_name, s3m_probe, s3m_probe_bytes, s3m_load},
    // A signature at the first byte before a MOD's tag at byte 1080, which an IT file's
    // bytes might hold.
    {it_format_name, it_probe, it_signature_bytes, it_load},
    {mod_format_name, mod_probe_tagged, mod_tag_probe_bytes, mod_load},
    // Told by checks over the whole file: from its first bytes alone a 15-sample module of
    // more than one pattern is not known.
    {mod_format_name, mod_probe_soundtracker, module_probe_bytes_max, mod_load},
};
static_assert(
    [] {
      for (const ModuleFormat& format : module_formats) {
        if (format.probe_bytes > module_probe_bytes_max) return false;
      }
      return true;
    }(),
    "every probe decides within module_probe_bytes_max bytes");

// True when an entry before `index` has the same name (a format of two layouts).
bool named_before(size_t index) {
  for (size_t i = 0; i < index; ++i) {
    if (std::strcmp(module_formats[i].name, module_formats[index].name) == 0) return true;
  }
  return false;
}

}  // namespace

const ModuleFormat* module_format_of(const uint8_t* image, size_t length) {
  for (const ModuleFormat& format : module_formats) {
    if (format.probe(image, length)) return &format;
  }
  return nullptr;
}

Song* module_load(const uint8_t* image, size_t length, SongLoad mode, char* reason,
                  size_t reason_bytes, LoadError* error) {
  const ModuleFormat* format = module_format_of(image, length);
  if (format != nullptr) return format->load(image, length, mode, reason, reason_bytes, error);
  if (error != nullptr) *error = LoadError::not_module;
  if (reason != nullptr && reason_bytes != 0) {
    // "not a module sonovar plays (XM, MOD, ...)": the table's names in its order, each once.
    size_t used =
        static_cast<size_t>(std::snprintf(reason, reason_bytes, "not a module sonovar plays ("));
    for (size_t i = 0; i < std::size(module_formats) && used < reason_bytes; ++i) {
      if (named_before(i)) continue;
      used += static_cast<size_t>(std::snprintf(reason + used, reason_bytes - used, "%s%s",
                                                i == 0 ? "" : ", ", module_formats[i].name));
    }
    if (used < reason_bytes) std::snprintf(reason + used, reason_bytes - used, ")");
  }
  return nullptr;
}
