/* Every function of the C interface, called as a user's program calls it: built against the
   installed header and library alone. Exits non-zero, naming the call, on the first answer that
   is not what the header says. */
#include <stdio.h>
#include <string.h>

#include <orbelle/orbelle.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "every_function: %s\n", what);
    ++failures;
  }
}

static void chips(void) {
  int16_t mono[64], stereo[128], quad[256];
  float floats[128];
  orb_chip *chip = orb_chip_new();
  orb_opl3 *opl3 = orb_opl3_new();
  expect(chip && opl3, "the chips are made");
  if (!chip || !opl3) return;
  expect(orb_chip_rate() > 49715 && orb_chip_rate() < 49716, "orb_chip_rate");
  expect(orb_opl3_rate() > 49715 && orb_opl3_rate() < 49716, "orb_opl3_rate");
  orb_chip_write(chip, 0xA0, 0x44);
  orb_chip_write_port(chip, 0, 0xB0);
  orb_chip_write_port(chip, 1, 0x32);
  expect(orb_chip_register(chip, 0xA0) == 0x44 && orb_chip_register(chip, 0xB0) == 0x32, "orb_chip_register");
  expect((orb_chip_read_status(chip) & 0xE0) == 0, "orb_chip_read_status");
  orb_chip_generate(chip, mono, 64);
  orb_chip_generate_float(chip, floats, 64);
  expect(orb_chip_mute_voice(chip, 1, 1) == 0 && orb_chip_mute_voice(chip, 15, 1) == -1, "orb_chip_mute_voice");
  orb_chip_reset(chip);
  expect(orb_chip_register(chip, 0xA0) == 0, "orb_chip_reset");
  orb_chip_free(chip);

  orb_opl3_write(opl3, 0x105, 0x01);
  orb_opl3_write_port(opl3, 2, 0xA0);
  orb_opl3_write_port(opl3, 3, 0x55);
  expect(orb_opl3_register(opl3, 0x1A0) == 0x55, "orb_opl3_register");
  expect((orb_opl3_read_status(opl3) & 0xE0) == 0, "orb_opl3_read_status");
  orb_opl3_generate(opl3, stereo, 64);
  orb_opl3_generate_quad(opl3, quad, 64);
  orb_opl3_generate_float(opl3, floats, 64);
  expect(orb_opl3_mute_voice(opl3, 18, 1) == 0 && orb_opl3_mute_voice(opl3, 0, 1) == -1, "orb_opl3_mute_voice");
  orb_opl3_reset(opl3);
  expect(orb_opl3_register(opl3, 0x1A0) == 0, "orb_opl3_reset");
  orb_opl3_free(opl3);
}

static void player(const char *song) {
  orb_config config;
  char error[256];
  int16_t block[2 * 4800];
  float floats[2 * 480];
  orb_voice voice;
  orb_player *p;
  orb_config_init(&config);
  config.sample_rate = 48000;
  expect(strcmp(orb_version(), "") != 0, "orb_version");
  expect(orb_player_open("/no/such/song", &config, error, sizeof error) == NULL && error[0] != '\0',
         "orb_player_open refuses a missing song");
  expect(orb_player_open_memory("x.mid", "MThd", 4, &config, error, sizeof error) == NULL,
         "orb_player_open_memory refuses a cut file");
  /* An empty song plays nothing but the chip's short tail, as the player plays an empty file. */
  p = orb_player_open_song("", 0, NULL, 0, NULL, 0, &config, error, sizeof error);
  expect(p != NULL, "orb_player_open_song");
  if (p) {
    size_t total = 0, made;
    int blocks = 0;
    do {
      made = orb_player_render(p, block, 4800);
      total += made;
    } while (made == 4800 && ++blocks < 10);
    expect(total < 48000, "an empty song ends within a second");
    orb_player_free(p);
  }
  p = orb_player_open(song, &config, error, sizeof error);
  expect(p != NULL, error);
  if (!p) return;
  expect(orb_player_render(p, block, 4800) == 4800, "orb_player_render");
  expect(orb_player_render_float(p, floats, 480) == 480, "orb_player_render_float");
  expect(orb_player_position(p) > 0.1, "orb_player_position");
  expect(orb_player_length(p) > 10, "orb_player_length");
  expect(orb_player_sample_rate(p) == 48000, "orb_player_sample_rate");
  expect(strcmp(orb_player_kind(p), "song") == 0, "orb_player_kind");
  expect(orb_player_title(p) != NULL, "orb_player_title");
  expect(orb_player_tag(p, "title") != NULL && orb_player_tag(p, "no such tag") == NULL, "orb_player_tag");
  expect(orb_player_warning_count(p) == 0 && orb_player_warning(p, 0) == NULL, "orb_player_warning");
  expect(orb_player_entry_count(p) > 1 && orb_player_entry(p) == 1, "orb_player_entry");
  expect(orb_player_entry_name(p, 1) != NULL, "orb_player_entry_name");
  expect(orb_player_voice_count(p) == 9 && orb_player_voice(p, 1, &voice) == 0, "orb_player_voice");
  orb_player_set_mute(p, 0x1);
  orb_player_set_solo(p, 0);
  orb_player_set_channel_mute(p, 0x1);
  orb_player_set_channel_solo(p, 0);
  expect(orb_player_seek(p, 0.5) == 0, "orb_player_seek");
  expect(orb_player_seek_entry(p, 2) == 0 && orb_player_render(p, block, 480) == 480, "orb_player_seek_entry");
  orb_player_free(p);
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  chips();
  player(argv[1]);
  return failures ? 1 : 0;
}
