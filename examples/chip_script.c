/* chip_script: a register script played on the chip alone into a mono WAV at the chip's rate.
 *
 *   chip_script SCRIPT OUTPUT.wav
 *
 * Script lines: "SAMPLE REG VALUE" (a decimal sample index that never decreases, then two hex
 * bytes: the register and its value), "N end" to end the script after N samples, and "#" for a
 * comment. As orbtool chip, sample n of the output is the chip's cycle n: the chip's first
 * sample, its one-sample pipeline, is left out. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orbelle/orbelle.h>

static void put16(unsigned char *at, unsigned value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void put32(unsigned char *at, unsigned long value) {
  put16(at, (unsigned)(value & 0xFFFF));
  put16(at + 2, (unsigned)(value >> 16 & 0xFFFF));
}

/* Renders the chip until `to` samples have left it, and writes them but the first: the chip's
   one-sample pipeline, so that the file's sample n is the chip's cycle n. */
static int run_to(orb_chip *chip, unsigned long *made, unsigned long to, FILE *out) {
  int16_t samples[1024];
  unsigned char bytes[2 * 1024];
  while (*made < to) {
    size_t n = to - *made < 1024 ? (size_t)(to - *made) : 1024, i, skip = *made == 0 ? 1 : 0;
    orb_chip_generate(chip, samples, n);
    for (i = skip; i < n; ++i) put16(bytes + 2 * (i - skip), (unsigned)(uint16_t)samples[i]);
    if (fwrite(bytes, 2, n - skip, out) != n - skip) return 0;
    *made += (unsigned long)n;
  }
  return 1;
}

int main(int argc, char **argv) {
  unsigned char header[44];
  char line[256];
  unsigned long made = 0, length = 0, line_number = 0;
  int ended = 0;
  unsigned rate;
  orb_chip *chip;
  FILE *script, *out;

  if (argc != 3) {
    fprintf(stderr, "usage: chip_script SCRIPT OUTPUT.wav\n");
    return 2;
  }
  script = fopen(argv[1], "r");
  if (!script) {
    perror(argv[1]);
    return 1;
  }
  out = fopen(argv[2], "wb");
  chip = orb_chip_new();
  if (!out || !chip) {
    perror(argv[2]);
    return 1;
  }
  memset(header, 0, sizeof header);
  fwrite(header, 1, sizeof header, out);
  while (!ended && fgets(line, sizeof line, script)) {
    unsigned long sample;
    unsigned reg, value;
    char word[8];
    ++line_number;
    if (line[0] == '#' || strspn(line, " \t\r\n") == strlen(line)) continue;
    if (sscanf(line, "%lu %7s", &sample, word) == 2 && strcmp(word, "end") == 0) {
      length = sample;
      ended = 1;
    } else if (sscanf(line, "%lu %x %x", &sample, &reg, &value) == 3 && reg <= 0xFF && value <= 0xFF &&
               sample >= made) {
      /* A write at index n is made once n samples have left the chip. */
      if (!run_to(chip, &made, sample, out)) break;
      orb_chip_write(chip, reg, value);
      continue;
    } else {
      fprintf(stderr, "%s:%lu: expected \"SAMPLE REG VALUE\" or \"N end\"\n", argv[1], line_number);
      return 1;
    }
  }
  fclose(script);
  if (!ended || length < made) {
    fprintf(stderr, "%s: the script has no \"N end\" line after its writes\n", argv[1]);
    return 1;
  }
  if (!run_to(chip, &made, length + 1, out)) {
    perror(argv[2]);
    return 1;
  }
  rate = (unsigned)(orb_chip_rate() + 0.5);
  memcpy(header, "RIFF", 4);
  put32(header + 4, 36 + 2 * length);
  memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 1);
  put32(header + 24, rate);
  put32(header + 28, rate * 2UL);
  put16(header + 32, 2);
  put16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  put32(header + 40, 2 * length);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header || fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  orb_chip_free(chip);
  return 0;
}
