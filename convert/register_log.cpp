/*
 * Loads register logs for playing and records a run's chip writes for export. Loading reads the
 * whole file into memory, parses it and passes the reader's notes on as warnings; whether the log
 * can be played is a separate question for `playable`. An export goes in order: `begin` checks the
 * outputs and attaches a recorder, the run fills it, and `end` turns the recorded writes into
 * files.
 */
#include "convert/register_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "files/output.h"
#include "files/whole_file.h"
#include "formats/catalog.h"
#include "formats/dro.h"
#include "formats/gzip.h"
#include "formats/vgm.h"

namespace convert {
namespace {

// Far more than any register log needs; a bigger file is refused before it is read.
constexpr std::streamoff file_size_limit = std::streamoff(256) << 20;

bool read_file(const std::string& path, formats::Bytes& bytes, std::string& error) {
  // A directory opens as a stream whose size reads as huge; it is named for what it is.
  std::string reason = files::unreadable_reason(path);
  if (!reason.empty()) {
    error = "cannot open (" + reason + ")";
    return false;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = std::string("cannot open (") + std::strerror(errno) + ")";
    return false;
  }
  std::streamoff size = in.tellg();
  // tellg gives -1 on failure. Both bounds are tested before the resize, so a bad size never
  // becomes an allocation.
  if (size < 0 || size > file_size_limit) {
    error = size < 0 ? "cannot read its size" : "larger than the 256 MiB a register log may be";
    return false;
  }
  bytes.resize(size_t(size));
  in.seekg(0);
  // An empty file skips the read and succeeds with no bytes, leaving the verdict to the parser.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    error = "cannot read it whole";
    return false;
  }
  return true;
}

}  // namespace

bool is_register_log(const std::string& path) {
  formats::FileKind kind = formats::file_kind(path);
  return kind == formats::FileKind::vgm || kind == formats::FileKind::dro || kind == formats::FileKind::imf;
}

bool load_register_log(const std::string& path, uint32_t imf_rate_hz, formats::RegisterLog& log,
                       messages::Report& report) {
  formats::Bytes bytes;
  std::string error;
  if (!read_file(path, bytes, error) ||
      !formats::read_register_log(path, bytes.data(), bytes.size(), imf_rate_hz, log, error)) {
    report.error(path + ": " + error);
    return false;
  }
  for (const std::string& note : log.notes) report.warning(path + ": " + note);
  return true;
}
bool playable(const formats::RegisterLog& log, const std::string& path, messages::Report& report) {
  if (log.refusal.empty()) return true;
  report.error(path + ": cannot be played: " + log.refusal);
  return false;
}

std::string log_title(const formats::RegisterLog& log) {
  for (const auto& [field, text] : log.tags)
    if (field == "title") return text;
  return "";
}

struct LogExport::Recorder : host::Opl2Sink {
  void write(uint64_t osc, uint8_t reg, uint8_t value) override { writes.push_back({osc, reg, value}); }
  std::vector<formats::OscWrite> writes;
};

// Defined here, where Recorder is complete, because unique_ptr needs the whole type to destroy it.
LogExport::LogExport() = default;
LogExport::~LogExport() = default;

bool LogExport::begin(const LogExportOptions& options, bool force, host_run::Options& run, messages::Report& report) {
  options_ = options;
  if (!options.any()) return true;
  // Every output is checked before the recorder is attached, so a refusal comes before the run and
  // not after it.
  for (const std::string* path : {&options.vgm_path, &options.vgz_path, &options.dro_path})
    if (!path->empty() && !files::may_write_output(*path, force, report)) return false;
  recorder_ = std::make_unique<Recorder>();
  // The run gets a bare pointer while this object keeps ownership, so the LogExport must outlive
  // the run.
  run.opl2_sinks.push_back(recorder_.get());
  return true;
}

bool LogExport::end(const host_run::Result& result, messages::Report& report) {
  // No recorder means that `begin` had nothing to export or refused.
  if (!recorder_) return true;
  bool ok = true;
  // A failed file clears `ok` but does not stop the files after it.
  auto put = [&](const std::string& path, const formats::Bytes& bytes) {
    if (path.empty()) return;
    files::OutputFile file;
    if (!file.open(path, report)) {
      ok = false;
      return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
    // commit stands first so that it still runs when an earlier file has failed; the other way
    // round, && would skip it.
    ok = file.commit() && ok;  // the commit finds a failed write
  };
  if (!options_.vgm_path.empty() || !options_.vgz_path.empty()) {
    // One VGM image serves both outputs; `put` passes over an empty path.
    formats::Bytes vgm = formats::write_vgm(recorder_->writes, result.end_osc, title_);
    put(options_.vgm_path, vgm);
    if (!options_.vgz_path.empty()) put(options_.vgz_path, formats::gzip(vgm));
  }
  if (!options_.dro_path.empty()) {
    size_t dropped = 0;
    put(options_.dro_path, formats::write_dro(recorder_->writes, result.end_osc, &dropped));
    // Left-out writes only warn; the export still counts as a success.
    if (dropped > 0)
      report.warning(messages::format(
          "%s: %zu writes to addresses the chip does not have are left out (a DRO codemap holds 126 registers)",
          options_.dro_path.c_str(), dropped));
  }
  return ok;
}

}  // namespace convert
