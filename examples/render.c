/* render: any file orbelle plays (a song, a MIDI file, a register log) into a WAV file.
 *
 *   render INPUT OUTPUT.wav [RATE]
 *
 * It needs nothing but the library and the C library. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <orbelle/orbelle.h>

static void put16(unsigned char *at, unsigned value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void put32(unsigned char *at, unsigned long value) {
  put16(at, (unsigned)(value & 0xFFFF));
  put16(at + 2, (unsigned)(value >> 16 & 0xFFFF));
}

/* A 16-bit stereo WAV header for `frames` frames at `rate`. */
static void wav_header(unsigned char header[44], unsigned long frames, int rate) {
  unsigned long data_bytes = frames * 4;
  header[0] = 'R', header[1] = 'I', header[2] = 'F', header[3] = 'F';
  put32(header + 4, 36 + data_bytes);
  header[8] = 'W', header[9] = 'A', header[10] = 'V', header[11] = 'E';
  header[12] = 'f', header[13] = 'm', header[14] = 't', header[15] = ' ';
  put32(header + 16, 16);
  put16(header + 20, 1); /* PCM */
  put16(header + 22, 2);
  put32(header + 24, (unsigned long)rate);
  put32(header + 28, (unsigned long)rate * 4);
  put16(header + 32, 4);
  put16(header + 34, 16);
  header[36] = 'd', header[37] = 'a', header[38] = 't', header[39] = 'a';
  put32(header + 40, data_bytes);
}

int main(int argc, char **argv) {
  enum { block_frames = 4096 };
  orb_config config;
  char error[512];
  int16_t block[2 * block_frames];
  unsigned char header[44], bytes[4 * block_frames];
  unsigned long frames = 0;
  orb_player *player;
  FILE *out;
  size_t made, i;

  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: render INPUT OUTPUT.wav [RATE]\n");
    return 2;
  }
  orb_config_init(&config);
  if (argc == 4) config.sample_rate = atoi(argv[3]);
  player = orb_player_open(argv[1], &config, error, sizeof error);
  if (!player) {
    fprintf(stderr, "render: %s\n", error);
    return 1;
  }
  for (i = 0; i < orb_player_warning_count(player); ++i) fprintf(stderr, "render: %s\n", orb_player_warning(player, i));
  out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    orb_player_free(player);
    return 1;
  }
  /* The sizes are known at the end: the header is written again then. */
  wav_header(header, 0, config.sample_rate);
  fwrite(header, 1, sizeof header, out);
  do {
    made = orb_player_render(player, block, block_frames);
    /* WAV is little-endian whatever the host is. */
    for (i = 0; i < 2 * made; ++i) put16(bytes + 2 * i, (unsigned)(uint16_t)block[i]);
    fwrite(bytes, 4, made, out);
    frames += (unsigned long)made;
  } while (made == block_frames);
  wav_header(header, frames, config.sample_rate);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header || fclose(out) != 0) {
    perror(argv[2]);
    orb_player_free(player);
    return 1;
  }
  printf("%s: \"%s\", %.2f s at %d Hz\n", argv[2], orb_player_title(player), orb_player_position(player),
         config.sample_rate);
  orb_player_free(player);
  return 0;
}
