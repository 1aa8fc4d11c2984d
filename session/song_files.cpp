/*
 * Settles which song, bank and patch map a run reads, and gives the player one base name that
 * leads to them. The song is checked first; then the bank and the patch map each come from a
 * choice, from beside the song or from the bundled bytes. If the files beside the song serve as
 * they are, the base name is the song's own. Otherwise a temporary folder is filled with links and
 * written copies, and it lasts only as long as the object that owns it, so that object must
 * outlive the run.
 */
#include "session/song_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bundled/bundled.h"
#include "convert/bank_choice.h"
#include "convert/bank_import.h"
#include "convert/file_identity.h"
#include "files/output.h"
#include "files/signal_cleanup.h"
#include "files/whole_file.h"
#include "formats/catalog.h"
#include "notation/bank_format.h"

namespace session {

namespace fs = std::filesystem;

using files::unreadable_reason;

namespace {

std::string program_folder() {
  std::error_code error;
  // On Linux this link names the running executable, whatever the current folder or the way it was
  // started.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

std::optional<std::vector<uint8_t>> chosen_bytes(const std::string& choice, const char* extension, const char* what,
                                                 const char* option, size_t usual_size,
                                                 messages::Report& report) {
  // The bundled ones are compiled in: a copied program has them as well as an installed one.
  if (choice == "default") return std::string(extension) == ".pat" ? bundled::patch_map() : bundled::bank();
  const std::string& path = choice;
  std::string reason = unreadable_reason(path);
  if (!reason.empty()) {
    report.error(messages::format("%s %s: cannot read the %s (%s)", option, path.c_str(), what, reason.c_str()));
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes = files::read_binary_file(path, report);
  bool patch_map = std::string(extension) == ".pat";
  // The kind is checked on the raw bytes, before any conversion, so a file of the wrong sort is
  // refused rather than converted.
  if (bytes && !convert::check_kind(path, *bytes, patch_map ? convert::Wanted::patch_map : convert::Wanted::instrument_bank,
                                    report))
    return std::nullopt;
  // The OPL world's bank formats become the player's layouts in memory.
  if (bytes && convert::is_bank_format(formats::file_kind(path, bytes->data(), bytes->size())))
    return convert::as_our_bank_bytes(path, *bytes, std::string(extension) == ".pat", report);
  // Only bytes already taken as the player's layout come this far. An unusual size is a warning
  // and the bytes go on unpadded and uncut; a failed read passes through as no value.
  if (bytes && bytes->size() != usual_size)
    report.warning(messages::format("%s: %zu bytes, where %s %s holds %zu; the player reads what there is",
                                    path.c_str(), bytes->size(), std::strchr("aeiou", what[0]) ? "an" : "a", what,
                                    usual_size));
  return bytes;
}

}  // namespace

std::string bundled_file(const char* extension) {
  std::string folder = program_folder();
  // Without this return the search would start from a relative "..", and so depend on the current
  // folder.
  if (folder.empty()) return "";
  std::string leaf = std::string("demo") + extension;
  // A program in /usr/bin looks for /usr/share/orbelle/demo.ins first, then /usr/demo/demo.ins.
  for (const fs::path& candidate : {fs::path(folder) / ".." / "share" / "orbelle" / leaf,  // installed
                                    fs::path(folder) / ".." / "demo" / leaf}) {          // a build tree
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return fs::weakly_canonical(candidate, error).string();
  }
  return "";
}

std::optional<std::vector<uint8_t>> chosen_bank_bytes(const std::string& choice, messages::Report& report) {
  return chosen_bytes(choice, ".ins", "instrument bank", "--bank", notation::bank_file_bytes, report);
}

std::optional<std::vector<uint8_t>> chosen_patch_bytes(const std::string& choice, messages::Report& report) {
  return chosen_bytes(choice, ".pat", "patch map", "--patches", notation::patch_file_bytes, report);
}

std::string song_base_name(const std::string& name) {
  // One extension goes: "tune.sng" gives "tune". A bare ".sng" stays whole, as it would leave an
  // empty name.
  return name.ends_with(".sng") && name.size() > 4 ? name.substr(0, name.size() - 4) : name;
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  files::forget_on_signal(path_);
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

bool TemporaryFolder::make(messages::Report& report, const char* what) {
  std::string pattern = (fs::temp_directory_path() / "orbtool-XXXXXX").string();
  // mkdtemp writes the real name over the six X's, so the pattern is the folder's path afterwards.
  if (!mkdtemp(pattern.data())) {
    report.error(std::string("a temporary folder for ") + what + ": " + std::strerror(errno));
    return false;
  }
  // Set only after success, so the destructor never removes a folder that was not made here.
  path_ = pattern;
  files::remove_on_signal(path_);
  return true;
}

bool SongFiles::prepare(const SongChoice& choice, messages::Report& report) {
  std::string base = song_base_name(choice.name);
  shown_ = song_file_names(base);
  std::string reason = unreadable_reason(shown_.song);
  if (!reason.empty()) {
    // A file named as it is, of another kind ("info GENMIDI.op2"), is said to be what it is.
    std::optional<std::vector<uint8_t>> named;
    // The names differ when the extension was left out or the file is of another kind. The second
    // read reports into a collector of its own, so its messages stay out of the user's report.
    if (shown_.song != choice.name && unreadable_reason(choice.name).empty()) {
      messages::Collect quiet;
      named = files::read_binary_file(choice.name, quiet);
    }
    if (named && !convert::check_kind(choice.name, *named, convert::Wanted::song, report)) return false;
    report.error(shown_.song + ": cannot read the song (" + reason + ")");
    return false;
  }
  // The bytes serve only for this check; the player reads the song itself later, through the base
  // name.
  if (std::optional<std::vector<uint8_t>> song = files::read_binary_file(shown_.song, report);
      !song || !convert::check_kind(shown_.song, *song, convert::Wanted::song, report))
    return false;

  // These hold a value only when the run needs bytes of its own. Empty means the file beside the
  // song, or none at all.
  std::optional<std::vector<uint8_t>> bank, patches;
  // "none": the run reads no such file, as the player without one beside the song.
  const bool no_bank = choice.bank == none_choice, no_patches = choice.patches == none_choice;
  if (no_bank) {
    shown_.bank.clear();
  } else if (!choice.bank.empty()) {
    bank = chosen_bank_bytes(choice.bank, report);
    if (!bank) return false;
    shown_.bank = choice.bank == "default" ? bundled_file(".ins") : choice.bank;
  } else if (std::string why = unreadable_reason(shown_.bank); !why.empty() && choice.bundled_when_missing) {
    report.warning(shown_.bank + ": no instrument bank (" + why + "); the bundled General MIDI bank plays in its place");
    bank = bundled::bank();
  } else if (!why.empty()) {
    report.warning(shown_.bank + ": no instrument bank (" + why +
                   "); the player plays on without it and every instrument is silent; --bank default uses the "
                   "bundled General MIDI bank");
  }
  // A bank that carries its own program order and percussion map gives the patch map too.
  std::string patches_choice = choice.patches;
  // An explicit --patches, "none" included, wins over the map inside the bank, because the choice
  // is then not empty.
  if (patches_choice.empty() && !choice.bank.empty() && choice.bank != "default" && !no_bank &&
      convert::carries_patch_map(choice.bank))
    patches_choice = choice.bank;
  if (no_patches) {
    shown_.patch_map.clear();
  } else if (!patches_choice.empty()) {
    // When the bank supplies the map, the same file is read a second time here, now converted to
    // the patch layout.
    patches = chosen_patch_bytes(patches_choice, report);
    if (!patches) return false;
    shown_.patch_map = patches_choice == "default" ? bundled_file(".pat") : patches_choice;
  } else if (std::string why = unreadable_reason(shown_.patch_map); !why.empty() && choice.bundled_when_missing) {
    report.warning(shown_.patch_map + ": no patch map (" + why + "); the bundled patch map plays in its place");
    patches = bundled::patch_map();
  } else if (!why.empty()) {
    report.warning(shown_.patch_map + ": no patch map (" + why +
                   "); the player plays on without it and each program sounds its own instrument; --patches "
                   "default uses the bundled patch map");
  }

  // A file left out that the player would find beside the song takes a folder of the run's own.
  bool beside_left_out = (no_bank && unreadable_reason(base + ".ins").empty()) ||
                         (no_patches && unreadable_reason(base + ".pat").empty());
  // The player can read beside the song only if nothing was chosen or replaced, no unwanted file
  // lies there for it to find, and the path fits its buffer. A bank that is merely missing needs
  // no folder.
  if (!bank && !patches && !beside_left_out && fits_file_name_buffer(shown_.song)) {
    base_name_ = base;
    return true;
  }
  // The run reads its files from a folder of its own.
  if (!folder_.make(report, "the song's files")) return false;
  // The fixed leaf name "song" takes the place of the song's own, however long that was.
  base_name_ = folder_.path() + "/song";
  SongFileNames run = song_file_names(base_name_);
  auto link = [&](const std::string& from, const std::string& to) {
    std::error_code error;
    // The target is made absolute because a relative one would be resolved from the link's folder,
    // not from the current one.
    fs::create_symlink(fs::absolute(from, error), to, error);
    if (error) report.error(from + ": cannot link it for the run (" + error.message() + ")");
    return !error;
  };
  if (!link(shown_.song, run.song)) return false;
  // Bytes in hand are written out; otherwise a readable file beside the song is linked. With
  // neither, nothing is put at that name, and the player finds no bank.
  if (bank) {
    if (!files::write_output_file(run.bank, bank->data(), bank->size(), report)) return false;
  } else if (!no_bank && unreadable_reason(shown_.bank).empty() && !link(shown_.bank, run.bank)) {
    return false;
  }
  // The patch map follows the same rule. A failure here returns false with the folder half filled;
  // it is removed when this object goes.
  if (patches) {
    if (!files::write_output_file(run.patch_map, patches->data(), patches->size(), report)) return false;
  } else if (!no_patches && unreadable_reason(shown_.patch_map).empty() && !link(shown_.patch_map, run.patch_map)) {
    return false;
  }
  return true;
}

}  // namespace session
