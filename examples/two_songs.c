/* two_songs: two modules rendered at once, each on a thread of its own, each file the same
 * bytes as that module rendered alone: the library keeps nothing between modules.  Each
 * thread loads its module, starts it by its own default rules and renders exactly SECONDS x
 * 44100 frames into its OUTPUT.raw (signed 16-bit stereo, native byte order).
 *
 *   two_songs A B OUT_A.raw OUT_B.raw SECONDS */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sonovar/sonovar.h>

enum { FRAMES_PER_CALL = 1000 }; /* not a divisor of the library's block: requests cut it */

struct job {
  const char* module_path;
  const char* output_path;
  unsigned long long frames;
  int ok;
  char message[SV_REASON_BYTES + 256];
};

static void* render_job(void* argument) {
  struct job* job = argument;
  sv_status status;
  sv_module* module = sv_load_file(job->module_path, &status);
  /* Nobody watches these renders' levels: they need not measure them. */
  sv_start_options options;
  sv_start_options_default(&options);
  options.levels = 0;
  if (module == NULL || !sv_start_with(module, NULL, &options, &status)) {
    snprintf(job->message, sizeof job->message, "%s: %s", job->module_path, status.reason);
    sv_free(module);
    return NULL;
  }
  FILE* out = fopen(job->output_path, "wb");
  if (out == NULL) {
    snprintf(job->message, sizeof job->message, "cannot create %s: %s", job->output_path,
             strerror(errno));
    sv_free(module);
    return NULL;
  }
  int16_t buffer[FRAMES_PER_CALL * 2];
  unsigned long long left = job->frames;
  int ok = 1;
  while (left > 0 && ok) {
    const size_t frames = left < FRAMES_PER_CALL ? (size_t)left : FRAMES_PER_CALL;
    sv_render(module, buffer, frames);
    ok = fwrite(buffer, SV_FRAME_BYTES, frames, out) == frames;
    left -= frames;
  }
  if (fclose(out) != 0) ok = 0;
  if (!ok) {
    snprintf(job->message, sizeof job->message, "cannot write %s: %s", job->output_path,
             strerror(errno));
  } else {
    snprintf(job->message, sizeof job->message, "%s: \"%s\" by the %s rules -> %s",
             job->module_path, sv_title(module), sv_rules(module), job->output_path);
  }
  job->ok = ok;
  sv_free(module);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: two_songs A B OUT_A.raw OUT_B.raw SECONDS\n");
    return 2;
  }
  char* end = NULL;
  const double seconds = strtod(argv[5], &end);
  if (end == argv[5] || *end != '\0' || !(seconds >= 0.0) || seconds > 86400.0) {
    fprintf(stderr, "two_songs: SECONDS must be a number from 0 to 86400, not %s\n", argv[5]);
    return 2;
  }
  const unsigned long long frames = (unsigned long long)(seconds * SV_RATE + 0.5);
  struct job jobs[2] = {{argv[1], argv[3], frames, 0, ""}, {argv[2], argv[4], frames, 0, ""}};
  pthread_t threads[2];
  int started[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    started[i] = pthread_create(&threads[i], NULL, render_job, &jobs[i]) == 0;
    if (!started[i]) snprintf(jobs[i].message, sizeof jobs[i].message, "cannot start a thread");
  }
  int status = 0;
  for (int i = 0; i < 2; ++i) {
    if (started[i]) pthread_join(threads[i], NULL);
    fprintf(stderr, "two_songs: %s\n", jobs[i].message);
    if (!jobs[i].ok) status = 1;
  }
  return status;
}
