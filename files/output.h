// Output files that are never left half-written and never replace what the user pointed at.
//
// A regular file (or a name not yet taken) is written to a temporary file beside it and renamed
// over it only when complete; the temporary file takes the target's mode. A symbolic link is
// followed to the file it names, so the link stays and its target gets the new contents. A
// target that is not a regular file (a FIFO, a device such as /dev/null) is written in place and
// never removed. "-" is standard output. Every write, the close and the rename are checked; on
// any failure the temporary file is removed and the target is left as it was. A signal that
// ends the process (SIGINT, SIGTERM, SIGHUP) removes the temporary files still open.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/report.h"

namespace files {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file not committed is abandoned
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts writing `path`. On failure says why to `report` and returns false; the report also
  // takes what goes wrong later, in commit, and must outlive the file.
  bool open(const std::string& path, messages::Report& report);
  // The stream to write to, while open.
  std::FILE* stream() const { return stream_; }
  // Whether the stream can seek (a regular file): a writer that patches a header needs it.
  bool seekable() const { return in_place_ == false && !to_stdout_; }
  // Finishes the file and puts it in place. On failure says why, leaves the target as
  // it was, and returns false.
  bool commit();
  // Drops what was written: the temporary file is removed; a target written in place keeps
  // what reached it.
  void abandon();

  // The file on disk that the stream writes while open: the temporary file, or the target
  // written in place; empty for standard output.
  const std::string& written_path() const { return temporary_.empty() ? target_ : temporary_; }
  // What the output is called in messages: the path, or "standard output".
  std::string display_name() const;
  // A writer's failure as it is said: a full disk in our words, whatever words the writer
  // (a sound library) had for it; anything else as the writer said it.
  std::string failure(const std::string& writer_said) const;

 private:
  messages::Report* report_ = nullptr;
  std::string path_;
  std::string target_;     // the file the path leads to, symbolic links followed
  std::string temporary_;  // empty when written in place or to standard output
  std::FILE* stream_ = nullptr;
  bool in_place_ = false;
  bool to_stdout_ = false;
};

// Writes `size` bytes to `path` through an OutputFile; false, with the reason said, when that
// fails.
bool write_output_file(const std::string& path, const void* bytes, size_t size, messages::Report& report);

// Why writes to a stream failed, when stdio has kept the failure but not its error number: one
// more byte written past the end says it (a full disk, a full device). Only a regular file
// (being given up on) or a device is probed; a FIFO's reader would get the byte: EIO then.
int probe_write_error(std::FILE* stream);

// Why a write failed, as messages say it: a full disk in our words, anything else as the
// system says it.
std::string write_failure(int error);

// False, with a message that names --force, when `path` is an existing file and `force` is not
// set. Standard output ("-"), and what is not a regular file (a device, a FIFO), are never
// refused.
bool may_write_output(const std::string& path, bool force, messages::Report& report);
// The same for every output of one command: each existing file is named before any is written.
bool may_write_outputs(const std::vector<std::string>& paths, bool force, messages::Report& report);

// The file a path leads to once symbolic links are followed (at most 40 of them); the path as
// it is when it names no link.
std::string follow_links(const std::string& path);

}  // namespace files
