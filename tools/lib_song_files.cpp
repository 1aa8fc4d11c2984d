#include "tools/lib_song_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "formats/catalog.h"
#include "tools/lib_bank_choice.h"
#include "tools/lib_bank_format.h"
#include "tools/lib_bank_import.h"
#include "tools/lib_demo_files.h"
#include "tools/lib_output.h"
#include "tools/lib_signal_cleanup.h"

namespace tools {

namespace fs = std::filesystem;

std::string unreadable_reason(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return "";
}

namespace {

std::string program_folder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

std::optional<std::vector<uint8_t>> chosen_bytes(const std::string& choice, const char* extension, const char* what,
                                                 const char* option, size_t usual_size, const char* command) {
  std::string path = choice == "default" ? bundled_file(extension) : choice;
  if (path.empty()) {
    std::fprintf(stderr, "%s: %s default: the bundled %s is not installed beside %s\n", command, option, what,
                 program_folder().c_str());
    return std::nullopt;
  }
  std::string reason = unreadable_reason(path);
  if (!reason.empty()) {
    std::fprintf(stderr, "%s: %s %s: cannot read the %s (%s)\n", command, option, path.c_str(), what, reason.c_str());
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes = read_binary_file(path);
  // The OPL world's bank formats become the player's layouts in memory.
  if (bytes && is_bank_format(formats::file_kind(path, bytes->data(), bytes->size())))
    return as_our_bank_bytes(path, *bytes, std::string(extension) == ".pat", command);
  if (bytes && bytes->size() != usual_size)
    std::fprintf(stderr, "%s: %s: %zu bytes, where %s %s holds %zu; the player reads what there is\n", command,
                 path.c_str(), bytes->size(), std::strchr("aeiou", what[0]) ? "an" : "a", what, usual_size);
  return bytes;
}

}  // namespace

void add_bank_options(CLI::App& command, SongChoice& choice) {
  command
      .add_option("--bank", choice.bank,
                  "read the instrument bank from FILE.ins instead of the one beside the song (or from an SBI, "
                  "IBK, OP2, BNK or WOPL file, converted); \"default\": the bundled General MIDI bank")
      ->type_name("FILE|default");
  command
      .add_option("--patches", choice.patches,
                  "read the patch map from FILE.pat instead of the one beside the song (an OP2, WOPL or IBK "
                  "--bank gives its own); \"default\": the bundled one")
      ->type_name("FILE|default");
}

std::string bundled_file(const char* extension) {
  std::string folder = program_folder();
  if (folder.empty()) return "";
  std::string leaf = std::string("demo") + extension;
  for (const fs::path& candidate : {fs::path(folder) / ".." / "share" / "orbelle" / leaf,  // installed
                                    fs::path(folder) / ".." / "demo" / leaf}) {          // a build tree
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return fs::weakly_canonical(candidate, error).string();
  }
  return "";
}

std::optional<std::vector<uint8_t>> chosen_bank_bytes(const std::string& choice, const char* command) {
  return chosen_bytes(choice, ".ins", "instrument bank", "--bank", bank_file_bytes, command);
}

std::optional<std::vector<uint8_t>> chosen_patch_bytes(const std::string& choice, const char* command) {
  return chosen_bytes(choice, ".pat", "patch map", "--patches", patch_file_bytes, command);
}

std::string song_base_name(const std::string& name) {
  return name.ends_with(".sng") && name.size() > 4 ? name.substr(0, name.size() - 4) : name;
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  forget_on_signal(path_);
  std::error_code error;
  fs::remove_all(path_, error);
}

bool TemporaryFolder::make(const char* command, const char* what) {
  std::string pattern = (fs::temp_directory_path() / "orbtool-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "%s: a temporary folder for %s: %s\n", command, what, std::strerror(errno));
    return false;
  }
  path_ = pattern;
  remove_on_signal(path_);
  return true;
}

bool SongFiles::prepare(const SongChoice& choice, const char* command) {
  std::string base = song_base_name(choice.name);
  shown_ = song_file_names(base);
  std::string reason = unreadable_reason(shown_.song);
  if (!reason.empty()) {
    std::fprintf(stderr, "%s: %s: cannot read the song (%s)\n", command, shown_.song.c_str(), reason.c_str());
    return false;
  }

  std::optional<std::vector<uint8_t>> bank, patches;
  if (!choice.bank.empty()) {
    bank = chosen_bank_bytes(choice.bank, command);
    if (!bank) return false;
    shown_.bank = choice.bank == "default" ? bundled_file(".ins") : choice.bank;
  } else if (std::string why = unreadable_reason(shown_.bank); !why.empty()) {
    std::fprintf(stderr,
                 "%s: %s: no instrument bank (%s); the player plays on without it and every instrument is "
                 "silent; --bank default uses the bundled General MIDI bank\n",
                 command, shown_.bank.c_str(), why.c_str());
  }
  // A bank that carries its own program order and percussion map gives the patch map too.
  std::string patches_choice = choice.patches;
  if (patches_choice.empty() && !choice.bank.empty() && choice.bank != "default" && carries_patch_map(choice.bank))
    patches_choice = choice.bank;
  if (!patches_choice.empty()) {
    patches = chosen_patch_bytes(patches_choice, command);
    if (!patches) return false;
    shown_.patch_map = patches_choice == "default" ? bundled_file(".pat") : patches_choice;
  } else if (std::string why = unreadable_reason(shown_.patch_map); !why.empty()) {
    std::fprintf(stderr,
                 "%s: %s: no patch map (%s); the player plays on without it and each program sounds its own "
                 "instrument; --patches default uses the bundled patch map\n",
                 command, shown_.patch_map.c_str(), why.c_str());
  }

  if (!bank && !patches && fits_file_name_buffer(shown_.song)) {
    base_name_ = base;
    return true;
  }
  // The run reads its files from a folder of its own.
  if (!folder_.make(command, "the song's files")) return false;
  base_name_ = folder_.path() + "/song";
  SongFileNames run = song_file_names(base_name_);
  auto link = [&](const std::string& from, const std::string& to) {
    std::error_code error;
    fs::create_symlink(fs::absolute(from, error), to, error);
    if (error) std::fprintf(stderr, "%s: %s: cannot link it for the run (%s)\n", command, from.c_str(), error.message().c_str());
    return !error;
  };
  if (!link(shown_.song, run.song)) return false;
  if (bank) {
    if (!write_output_file(run.bank, bank->data(), bank->size(), command)) return false;
  } else if (unreadable_reason(shown_.bank).empty() && !link(shown_.bank, run.bank)) {
    return false;
  }
  if (patches) {
    if (!write_output_file(run.patch_map, patches->data(), patches->size(), command)) return false;
  } else if (unreadable_reason(shown_.patch_map).empty() && !link(shown_.patch_map, run.patch_map)) {
    return false;
  }
  return true;
}

}  // namespace tools
