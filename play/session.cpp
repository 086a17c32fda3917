// Opening and closing sonovar-play's output for the session (see session.h): the main
// thread opens it before the sound thread starts; after that the sound thread alone opens
// it again (after a loss) and closes it.
#include "play/session.h"

#include <cstring>
#include <string>

#include "cli/output.h"
#include "cli/sound_file.h"
#include "cli/text.h"

namespace {

constexpr int reason_bytes = 256;

// The output an --output value names, with its target: "KIND" or "KIND:TARGET", or a file
// named by its extension (.wav, .flac, .raw).  False when the build has no such output.
bool session_output_of(const char* value, const PlayOutput** kind, const char** target,
                       std::string* name) {
  const char* colon = std::strchr(value, ':');
  *name = colon != nullptr ? std::string(value, static_cast<size_t>(colon - value)) : value;
  *kind = play_output_named(name->c_str());
  *target = colon != nullptr ? colon + 1 : nullptr;
  SoundFormat format;
  if (*kind == nullptr && colon == nullptr && sound_format_of_path(value, &format)) {
    *name = sound_format_name(format);
    *kind = play_output_named(name->c_str());
    *target = value;
  }
  return *kind != nullptr;
}

}  // namespace

bool session_open_output(PlaySession* session) {
  const Options& options = session->options;
  Output* output = &session->output;
  char reason[reason_bytes] = "";
  if (options.output != nullptr) {
    if (output->kind == nullptr) {
      std::string name;
      if (!session_output_of(options.output, &output->kind, &output->target, &name)) {
        session_report(session, ReportKind::error,
                       "no output named " + cli_escape(name.c_str()) + " in this build");
        return false;
      }
      output->label =
          name + (output->target != nullptr ? ":" + cli_shown_output(output->target) : "");
    }
    // A file output never replaces one of the modules to play, checked before it is opened.
    if (!output->kind->paced && output->target != nullptr && *output->target != '\0' &&
        !output_check(output->target, options.inputs.data(), options.inputs.size(), reason,
                      sizeof reason)) {
      session_report(session, ReportKind::error, output->label + ": " + reason);
      return false;
    }
    if (!output->kind->open(output->target, "sonovar-play", options.start.rate, reason,
                            sizeof reason)) {
      session_report(session, ReportKind::error, reason);
      return false;
    }
    output->open = true;
    return true;
  }
  std::string tried;
  for (const PlayOutput* const* kind = play_outputs; *kind != nullptr; ++kind) {
    if (!(*kind)->paced) continue;
    if ((*kind)->open(nullptr, "sonovar-play", options.start.rate, reason, sizeof reason)) {
      output->kind = *kind;
      output->label = (*kind)->name;
      output->open = true;
      return true;
    }
    tried += (tried.empty() ? "" : "; ") + std::string(reason);
  }
  session_report(session, ReportKind::error,
                 "no output available (" + (tried.empty() ? "none built" : tried) + ")");
  return false;
}

void session_close_output(PlaySession* session) {
  Output* output = &session->output;
  if (!output->open) return;
  char reason[reason_bytes] = "";
  if (!output->kind->close(reason, sizeof reason)) {
    session_report(session, ReportKind::error, reason);
  }
  output->open = false;
}
