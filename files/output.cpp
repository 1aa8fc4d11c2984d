#include "files/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace files {

namespace {

// The temporary files open now, for the signal handler, which may touch only plain data.
constexpr int pending_slots = 8;
char pending_paths[pending_slots][4096];
volatile sig_atomic_t pending_used[pending_slots] = {};
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[3];
bool cleanup_installed = false;

void remove_pending_files(int signal_number) {
  for (int i = 0; i < pending_slots; ++i)
    if (pending_used[i]) unlink(pending_paths[i]);
  for (int i = 0; i < 3; ++i)
    if (cleanup_signals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
  raise(signal_number);
}

// Keeps the path for the signal handler. Without a free slot, or for a path too long to keep,
// the file stays behind on a signal; nothing else goes wrong.
void remember_pending(const std::string& path) {
  if (!cleanup_installed) {
    cleanup_installed = true;
    for (int i = 0; i < 3; ++i) {
      struct sigaction action = {};
      action.sa_handler = remove_pending_files;
      sigemptyset(&action.sa_mask);
      sigaction(cleanup_signals[i], &action, &previous_actions[i]);
    }
  }
  if (path.size() >= sizeof pending_paths[0]) return;
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i]) continue;
    std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
    pending_used[i] = 1;
    return;
  }
}

void forget_pending(const std::string& path) {
  for (int i = 0; i < pending_slots; ++i)
    if (pending_used[i] && path == pending_paths[i]) pending_used[i] = 0;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int probe_write_error(std::FILE* stream) {
  int fd = fileno(stream);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISCHR(status.st_mode))) return EIO;
  const char byte = 0;
  ssize_t wrote = S_ISREG(status.st_mode) ? pwrite(fd, &byte, 1, status.st_size) : write(fd, &byte, 1);
  return wrote < 0 ? errno : EIO;
}

namespace {

}  // namespace

std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::vector<char> link(size_t(status.st_size > 0 ? status.st_size : 255) + 1);
    ssize_t length = readlink(current.c_str(), link.data(), link.size() - 1);
    if (length < 0) return current;
    std::string next(link.data(), size_t(length));
    current = next.empty() || next[0] == '/' ? next : directory_of(current) + "/" + next;
  }
  return current;  // a loop: opening it reports the error
}

OutputFile::~OutputFile() { abandon(); }

std::string OutputFile::display_name() const { return to_stdout_ ? "standard output" : path_; }

std::string OutputFile::failure(const std::string& writer_said) const {
  int error = stream_ ? probe_write_error(stream_) : EIO;
  return error == EIO ? writer_said : display_name() + ": write failed: " + write_failure(error);
}

bool OutputFile::open(const std::string& path, messages::Report& report) {
  abandon();
  report_ = &report;
  path_ = path;
  target_.clear();
  if (path == "-") {
    to_stdout_ = true;
    stream_ = stdout;
    return true;
  }
  auto fail = [&](const char* what) {
    report.error(path + ": " + what);
    return false;
  };
  if (path.empty()) return fail("an empty file name");
  target_ = follow_links(path);

  struct stat status;
  mode_t mode;
  if (stat(target_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return fail("is a directory");
    if (!S_ISREG(status.st_mode)) {
      // A FIFO or a device is what it is: written as it stands, never replaced.
      stream_ = std::fopen(target_.c_str(), "wb");
      if (!stream_) return fail(std::strerror(errno));
      in_place_ = true;
      return true;
    }
    // A file the user may not write is not replaced either.
    if (access(target_.c_str(), W_OK) != 0) return fail(std::strerror(errno));
    mode = status.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    return fail(std::strerror(errno));
  }

  std::string pattern = directory_of(target_) + "/." + name_of(target_) + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return fail((std::string("cannot write: ") + std::strerror(errno)).c_str());
  temporary_ = name.data();
  remember_pending(temporary_);
  // mkstemp makes the file private; the finished file gets the target's mode.
  fchmod(fd, mode);
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    int error = errno;
    close(fd);
    abandon();
    return fail(std::strerror(error));
  }
  return true;
}

bool OutputFile::commit() {
  if (!stream_) return false;
  const std::string where = display_name();
  auto fail = [&](int error) {
    if (error == 0 && stream_) error = probe_write_error(stream_);
    report_->error(where + ": write failed: " + write_failure(error));
    abandon();
    return false;
  };
  errno = 0;
  if (to_stdout_) {
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno ? errno : failed ? probe_write_error(stdout) : 0;
    stream_ = nullptr;
    to_stdout_ = false;
    if (failed) {
      report_->error(where + ": write failed: " + write_failure(error));
      return false;
    }
    return true;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) return fail(errno);
  if (!in_place_ && fsync(fileno(stream_)) != 0) return fail(errno);
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0) {
    int error = errno;
    return fail(error);
  }
  if (in_place_) {
    in_place_ = false;
    return true;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
  forget_pending(temporary_);
  temporary_.clear();
  return true;
}

void OutputFile::abandon() {
  if (stream_ && !to_stdout_) std::fclose(stream_);
  stream_ = nullptr;
  to_stdout_ = false;
  in_place_ = false;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    forget_pending(temporary_);
    temporary_.clear();
  }
}

bool write_output_file(const std::string& path, const void* bytes, size_t size, messages::Report& report) {
  OutputFile file;
  if (!file.open(path, report)) return false;
  if (size > 0 && std::fwrite(bytes, 1, size, file.stream()) != size) {
    report.error(file.display_name() + ": write failed: " + write_failure(errno));
    file.abandon();
    return false;
  }
  return file.commit();
}

std::string write_failure(int error) {
  switch (error) {
    case ENOSPC:
      return "no space left on device";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "the file would pass the largest size allowed";
    default:
      return std::strerror(error ? error : EIO);
  }
}

bool may_write_output(const std::string& path, bool force, messages::Report& report) {
  struct stat status;
  if (force || path.empty() || path == "-" || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  report.error(path + " exists; --force (or -y) replaces it");
  return false;
}

bool may_write_outputs(const std::vector<std::string>& paths, bool force, messages::Report& report) {
  bool all = true;
  for (const std::string& path : paths)
    if (!may_write_output(path, force, report)) all = false;
  return all;
}

}  // namespace files
