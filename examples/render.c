/* render: the library interface from plain C.  Renders exactly SECONDS x 44100 frames of
 * MODULE by the named rules into OUTPUT.raw (signed 16-bit stereo, native byte order),
 * asking the library for FRAMES_PER_CALL frames at a time.
 *
 *   render MODULE OUTPUT.raw SECONDS compact|ft2 FRAMES_PER_CALL */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sonovar/sonovar.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: render MODULE OUTPUT.raw SECONDS compact|ft2 FRAMES_PER_CALL\n");
    return 2;
  }
  char* end = NULL;
  const double seconds = strtod(argv[3], &end);
  if (end == argv[3] || *end != '\0' || !(seconds >= 0.0) || seconds > 86400.0) {
    fprintf(stderr, "render: SECONDS must be a number from 0 to 86400, not %s\n", argv[3]);
    return 2;
  }
  const long per_call = strtol(argv[5], &end, 10);
  if (*end != '\0' || per_call < 1 || per_call > 1000000) {
    fprintf(stderr, "render: FRAMES_PER_CALL must be 1 to 1000000, not %s\n", argv[5]);
    return 2;
  }

  sv_status status;
  sv_module* module = sv_load_file(argv[1], &status);
  if (module == NULL) {
    fprintf(stderr, "render: %s: %s (%s)\n", argv[1], status.reason, sv_error_text(status.error));
    return 1;
  }
  /* Nobody watches this render's levels: it need not measure them. */
  sv_start_options options;
  sv_start_options_default(&options);
  options.levels = 0;
  if (!sv_start_with(module, argv[4], &options, &status)) {
    fprintf(stderr, "render: %s: %s (%s)\n", argv[1], status.reason, sv_error_text(status.error));
    sv_free(module);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  int16_t* buffer = malloc((size_t)per_call * SV_FRAME_BYTES);
  if (out == NULL || buffer == NULL) {
    fprintf(stderr, "render: cannot create %s: %s\n", argv[2], strerror(errno));
    sv_free(module);
    return 1;
  }

  unsigned long long left = (unsigned long long)(seconds * SV_RATE + 0.5);
  int ok = 1;
  while (left > 0 && ok) {
    const size_t frames = left < (unsigned long long)per_call ? (size_t)left : (size_t)per_call;
    sv_render(module, buffer, frames);
    ok = fwrite(buffer, SV_FRAME_BYTES, frames, out) == frames;
    left -= frames;
  }
  if (fclose(out) != 0) ok = 0;
  if (!ok) fprintf(stderr, "render: cannot write %s: %s\n", argv[2], strerror(errno));

  sv_position position;
  sv_get_position(module, &position);
  fprintf(stderr, "%s: \"%s\", %d channels, %d orders; %.2f s by the %s rules, now at %d:%d\n",
          argv[1], sv_title(module), sv_channels(module), sv_orders(module), position.seconds,
          sv_rules(module), position.order, position.row);
  free(buffer);
  sv_free(module);
  return ok ? 0 : 1;
}
