#include "platform/host/sound/sound_file.h"

#include <FLAC/metadata.h>
#include <ogg/ogg.h>
#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sound {

namespace {

SNDFILE* as_sndfile(void* file) { return static_cast<SNDFILE*>(file); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int sndfile_format(FileFormat format) {
  switch (format) {
    case FileFormat::wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case FileFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case FileFormat::ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  return 0;
}

// libsndfile's view of a file held in memory, for a stream that cannot seek back to complete a
// WAV header (standard output, a FIFO, a device).
using MemoryFile = SoundFileWriter::MemoryFile;

sf_count_t memory_length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : int64_t(file->bytes.size());
  int64_t target = base + offset;
  if (target < 0) return -1;
  file->position = target;
  return target;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  int64_t size = int64_t(file->bytes.size());
  if (file->position >= size || count <= 0) return 0;
  sf_count_t available = std::min<sf_count_t>(count, size - file->position);
  std::memcpy(destination, file->bytes.data() + file->position, size_t(available));
  file->position += available;
  return available;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  size_t end = size_t(file->position) + size_t(count);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, source, size_t(count));
  file->position = int64_t(end);
  return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// libsndfile names the encoder of a FLAC file "software"; players look for ENCODER.
bool name_flac_encoder(const std::string& path, const std::string& encoder) {
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  if (!chain) return false;
  bool done = false;
  if (FLAC__metadata_chain_read(chain, path.c_str())) {
    FLAC__Metadata_Iterator* blocks = FLAC__metadata_iterator_new();
    if (blocks) {
      FLAC__metadata_iterator_init(blocks, chain);
      do {
        FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(blocks);
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
        FLAC__metadata_object_vorbiscomment_remove_entries_matching(block, "software");
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "ENCODER", encoder.c_str()) &&
            FLAC__metadata_object_vorbiscomment_replace_comment(block, entry, true, false)) {
          done = FLAC__metadata_chain_write(chain, true, false);
        }
        break;
      } while (FLAC__metadata_iterator_next(blocks));
      FLAC__metadata_iterator_delete(blocks);
    }
  }
  FLAC__metadata_chain_delete(chain);
  return done;
}

// libsndfile writes ENCODER=libsndfile into an Ogg Vorbis stream's comments and names our encoder
// SOFTWARE; this puts ENCODER=`encoder` in their place. The comment header shares the pages
// before the sound with the other two headers, so those pages are made again and every later
// page is renumbered after them (its checksum made again); the sound itself is not touched.
bool name_ogg_encoder(const std::string& path, const std::string& encoder) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);

  // The pages as they lie in the file.
  struct Page {
    size_t at, header_length, body_length;
  };
  std::vector<Page> pages;
  for (size_t at = 0; at + 27 <= bytes.size();) {
    if (std::memcmp(&bytes[at], "OggS", 4) != 0) return false;
    size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) return false;
    size_t body = 0;
    for (size_t k = 0; k < segments; ++k) body += bytes[at + 27 + k];
    if (at + 27 + segments + body > bytes.size()) return false;
    pages.push_back({at, 27 + segments, body});
    at += 27 + segments + body;
  }
  // The three header packets, and the pages they take.
  ogg_stream_state in_stream;
  if (pages.empty() || ogg_stream_init(&in_stream, 0) != 0) return false;
  std::vector<std::vector<unsigned char>> packets;
  size_t header_pages = 0;
  bool serial_set = false;
  long serial = 0;
  while (packets.size() < 3 && header_pages < pages.size()) {
    const Page& page = pages[header_pages++];
    ogg_page view = {&bytes[page.at], long(page.header_length), &bytes[page.at + page.header_length], long(page.body_length)};
    if (!serial_set) {
      serial = ogg_page_serialno(&view);
      ogg_stream_reset_serialno(&in_stream, int(serial));
      serial_set = true;
    }
    if (ogg_stream_pagein(&in_stream, &view) != 0) break;
    ogg_packet packet;
    while (packets.size() < 3 && ogg_stream_packetout(&in_stream, &packet) == 1)
      packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  ogg_stream_clear(&in_stream);
  if (packets.size() < 3) return false;

  // The comments again: the vendor kept, ENCODER and SOFTWARE replaced by ours.
  const std::vector<unsigned char>& old = packets[1];
  auto le32 = [&](size_t at) {
    return uint32_t(old[at]) | uint32_t(old[at + 1]) << 8 | uint32_t(old[at + 2]) << 16 | uint32_t(old[at + 3]) << 24;
  };
  if (old.size() < 7 + 8 || std::memcmp(old.data(), "\x03vorbis", 7) != 0) return false;
  size_t at = 7;
  uint32_t vendor_length = le32(at);
  if (at + 4 + vendor_length + 4 > old.size()) return false;
  std::string vendor(old.begin() + long(at + 4), old.begin() + long(at + 4 + vendor_length));
  at += 4 + vendor_length;
  uint32_t count = le32(at);
  at += 4;
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > old.size() || at + 4 + le32(at) > old.size()) return false;
    std::string entry(old.begin() + long(at + 4), old.begin() + long(at + 4 + le32(at)));
    at += 4 + le32(at);
    std::string key = lower(entry.substr(0, entry.find('=')));
    if (key != "encoder" && key != "software") entries.push_back(entry);
  }
  entries.push_back("ENCODER=" + encoder);
  std::vector<unsigned char> comment(old.begin(), old.begin() + 7);
  auto put32 = [&](uint32_t value) {
    for (int k = 0; k < 4; ++k) comment.push_back(uint8_t(value >> (8 * k)));
  };
  put32(uint32_t(vendor.size()));
  comment.insert(comment.end(), vendor.begin(), vendor.end());
  put32(uint32_t(entries.size()));
  for (const std::string& entry : entries) {
    put32(uint32_t(entry.size()));
    comment.insert(comment.end(), entry.begin(), entry.end());
  }
  comment.push_back(1);  // the framing bit
  packets[1] = comment;

  // The header pages made again, then the sound's pages renumbered after them.
  std::vector<unsigned char> out;
  ogg_stream_state out_stream;
  if (ogg_stream_init(&out_stream, int(serial)) != 0) return false;
  long made_pages = 0;
  for (size_t k = 0; k < 3; ++k) {
    ogg_packet packet = {};
    packet.packet = packets[k].data();
    packet.bytes = long(packets[k].size());
    packet.b_o_s = k == 0;
    packet.packetno = ogg_int64_t(k);
    ogg_stream_packetin(&out_stream, &packet);
    if (k == 1) continue;  // the comments and the setup share pages; the sound starts a page
    ogg_page page;
    while (ogg_stream_flush(&out_stream, &page) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
      ++made_pages;
    }
  }
  ogg_stream_clear(&out_stream);
  long shift = made_pages - long(header_pages);
  for (size_t k = header_pages; k < pages.size(); ++k) {
    const Page& page = pages[k];
    std::vector<unsigned char> copy(bytes.begin() + long(page.at), bytes.begin() + long(page.at + page.header_length + page.body_length));
    ogg_page view = {copy.data(), long(page.header_length), copy.data() + page.header_length, long(page.body_length)};
    long number = ogg_page_pageno(&view) + shift;
    for (int b = 0; b < 4; ++b) copy[18 + size_t(b)] = uint8_t(uint32_t(number) >> (8 * b));
    ogg_page_checksum_set(&view);
    out.insert(out.end(), copy.begin(), copy.end());
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

bool format_for_path(const std::string& path, FileFormat& format) {
  std::string name = lower(path);
  if (path == "-" || ends_with(name, ".wav")) {
    format = FileFormat::wav;
  } else if (ends_with(name, ".flac")) {
    format = FileFormat::flac;
  } else if (ends_with(name, ".ogg")) {
    format = FileFormat::ogg;
  } else {
    return false;
  }
  return true;
}

SoundFileWriter::~SoundFileWriter() { abandon(); }

bool SoundFileWriter::open(std::FILE* stream, bool seekable, const std::string& path, int rate_hz, int channels,
                           std::string& error) {
  FileFormat format;
  if (!format_for_path(path, format)) {
    abandon();
    error = path + ": unknown sound file type (the name must end in .wav, .flac or .ogg)";
    return false;
  }
  return open(stream, seekable, path, format, rate_hz, channels, error);
}

bool SoundFileWriter::open(std::FILE* stream, bool seekable, const std::string& path, FileFormat format, int rate_hz,
                           int channels, std::string& error) {
  abandon();
  SF_INFO info = {};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = sndfile_format(format);
  if (!sf_format_check(&info)) {
    error = path + ": cannot write " + std::to_string(channels) + " channel(s) at " + std::to_string(rate_hz) +
            " Hz in this format";
    return false;
  }
  name_ = path == "-" ? std::string("standard output") : path;
  stream_ = stream;
  format_ = format;
  tags_applied_ = false;
  rate_hz_ = rate_hz;
  channels_ = channels;
  frames_written_ = 0;
  frames_flushed_ = 0;
  gathered_.clear();
  failed_ = false;
  write_error_.clear();

  in_memory_ = !seekable;
  if (in_memory_) {
    memory_ = MemoryFile{};
    SF_VIRTUAL_IO io = {memory_length, memory_seek, memory_read, memory_write, memory_tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, &memory_);
  } else {
    // The stream's owner closes the descriptor.
    file_ = sf_open_fd(fileno(stream), SFM_WRITE, &info, SF_FALSE);
  }
  if (!file_) {
    error = name_ + ": cannot write: " + sf_strerror(nullptr);
    stream_ = nullptr;
    return false;
  }
  return true;
}

void SoundFileWriter::write(const int16_t* frames, size_t frame_count) {
  if (!file_ || failed_ || frame_count == 0) return;
  gathered_.insert(gathered_.end(), frames, frames + frame_count * size_t(channels_));
  if (gathered_.size() >= gather_frames * size_t(channels_)) hand_over();
}

void SoundFileWriter::apply_tags() {
  if (tags_applied_ || !file_) return;
  tags_applied_ = true;
  if (!tags_.title.empty()) sf_set_string(as_sndfile(file_), SF_STR_TITLE, tags_.title.c_str());
  if (!tags_.encoder.empty()) sf_set_string(as_sndfile(file_), SF_STR_SOFTWARE, tags_.encoder.c_str());
}

void SoundFileWriter::hand_over() {
  wait_written();
  if (!write_error_.empty()) failed_ = true;
  if (failed_) {
    gathered_.clear();
    return;
  }
  apply_tags();
  in_flight_.swap(gathered_);
  gathered_.clear();
  if (!own_thread_) {
    write_piece(in_flight_);
    return;
  }
  if (!writer_.joinable()) {
    try {
      stop_writer_ = false;
      writer_ = std::thread([this] { writer_loop(); });
    } catch (const std::system_error&) {
      write_piece(in_flight_);  // no thread to be had: the piece goes now
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    piece_waiting_ = true;
  }
  changed_.notify_all();
}

void SoundFileWriter::wait_written() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !piece_waiting_; });
}

void SoundFileWriter::writer_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return piece_waiting_ || stop_writer_; });
    if (!piece_waiting_) return;
    lock.unlock();
    write_piece(in_flight_);
    lock.lock();
    piece_waiting_ = false;
    changed_.notify_all();
  }
}

void SoundFileWriter::stop_writer() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_writer_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void SoundFileWriter::write_piece(const std::vector<int16_t>& piece) {
  if (!write_error_.empty() || piece.empty()) return;
  sf_count_t frame_count = sf_count_t(piece.size() / size_t(channels_));
  sf_count_t written = sf_writef_short(as_sndfile(file_), piece.data(), frame_count);
  if (written != frame_count) {
    write_error_ = sf_strerror(as_sndfile(file_));
    if (write_error_.empty() || write_error_ == "No Error.") write_error_ = std::strerror(errno);
  }
  if (written > 0) frames_written_ += uint64_t(written);
  // The disk starts on what has gathered in the system's cache as the file grows, so that its
  // completion (the output's fsync) waits for the last of it alone.
  if (!in_memory_ && frames_written_ - frames_flushed_ >= flush_frames) {
    frames_flushed_ = frames_written_;
    sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

void SoundFileWriter::close_file() {
  if (!file_) return;
  stop_writer();  // it finishes its piece first
  if (write_error_.empty()) {
    apply_tags();
    write_piece(gathered_);
  }
  gathered_.clear();
  int result = sf_close(as_sndfile(file_));
  file_ = nullptr;
  if (result != 0 && write_error_.empty()) write_error_ = sf_error_number(result);
  if (write_error_.empty() && !tags_.encoder.empty() && !in_memory_ && !disk_path_.empty()) {
    if ((format_ == FileFormat::flac && !name_flac_encoder(disk_path_, tags_.encoder)) ||
        (format_ == FileFormat::ogg && !name_ogg_encoder(disk_path_, tags_.encoder)))
      write_error_ = "cannot name the encoder in the file's comments";
  }
}

bool SoundFileWriter::commit(std::string& error) {
  if (!file_) {
    error = name_ + ": no file is open";
    return false;
  }
  close_file();
  if (!write_error_.empty()) {
    error = name_ + ": write failed: " + write_error_;
    abandon();
    return false;
  }
  if (in_memory_) {
    size_t sent = std::fwrite(memory_.bytes.data(), 1, memory_.bytes.size(), stream_);
    bool failed = sent != memory_.bytes.size() || std::fflush(stream_) != 0;
    memory_ = MemoryFile{};
    if (failed) {
      error = name_ + ": write failed: " + std::strerror(errno);
      stream_ = nullptr;
      return false;
    }
  }
  stream_ = nullptr;
  return true;
}

void SoundFileWriter::abandon() {
  gathered_.clear();  // the file goes anyway
  close_file();
  memory_ = MemoryFile{};
  stream_ = nullptr;
}

}  // namespace sound
