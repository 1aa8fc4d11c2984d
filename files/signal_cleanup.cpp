/*
 * Keeps a fixed table of temporary folders and removes them when a signal ends the run.
 * remove_on_signal fills a slot and, the first time, installs on_signal; forget_on_signal frees
 * the slot again. A slot whose first byte is zero is free, and the handler skips it.
 */
#include "files/signal_cleanup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace files {

namespace {

constexpr int most_folders = 8;
constexpr size_t longest_path = 4096;
// Fixed storage, so that the handler reads no allocated memory.
char folders[most_folders][longest_path];
volatile sig_atomic_t handlers_installed = 0;

// Only the files a run writes lie in its folder: plain files and links, no subfolders.
void remove_folder(const char* folder) {
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // Holds a folder of at most 4095 bytes, the slash, 255 bytes of name and the terminator:
      // 4352, exactly this size.
      char path[longest_path + 256];
      size_t length = std::strlen(folder);
      std::memcpy(path, folder, length);
      path[length] = '/';
      size_t name_length = strnlen(entry->d_name, 255);
      std::memcpy(path + length + 1, entry->d_name, name_length);
      path[length + 1 + name_length] = '\0';
      unlink(path);
    }
    closedir(dir);
  }
  rmdir(folder);
}

void on_signal(int signal_number) {
  for (auto& folder : folders)
    if (folder[0] != '\0') remove_folder(folder);
  // With the default action back, the raised signal ends the process, and its parent sees a death
  // by that signal.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_on_signal(const std::string& folder) {
  if (folder.size() >= longest_path) return;
  // With all eight slots taken, the folder is not recorded.
  for (auto& slot : folders)
    if (slot[0] == '\0') {
      std::memcpy(slot, folder.c_str(), folder.size() + 1);
      break;
    }
  if (!handlers_installed) {
    handlers_installed = 1;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_signal);
  }
}

void forget_on_signal(const std::string& folder) {
  for (auto& slot : folders)
    if (folder == slot) slot[0] = '\0';
}

}  // namespace files
