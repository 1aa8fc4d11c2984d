// The one table of file kinds the commands consult: which format a path holds, by its leading
// bytes where the format has a signature and by its extension where it has none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace formats {

enum class FileKind {
  unknown,
  song,        // .sng (and a bare base name)
  bank,        // .ins
  patch_map,   // .pat
  midi,        // Standard MIDI File
  vgm,         // VGM, plain or gzip-compressed (.vgz)
  dro,         // raw OPL capture
  imf,         // id-style register stream (.imf 560 Hz, .wlf 700 Hz)
  sbi,         // one instrument
  ibk,         // 128 instruments
  op2,         // GENMIDI bank
  bnk,         // name-indexed bank
  wopl,        // bank of banks
};

struct FileKindInfo {
  FileKind kind;
  const char* name;        // as messages and `info` say it
  const char* extensions;  // space-separated, lower case, with the dot
};

// Every kind but `unknown`, in a fixed order.
const FileKindInfo* file_kinds(size_t& count);
const char* file_kind_name(FileKind kind);

// The kind of `path` from its first `size` bytes (any number, 0 included): a signature decides;
// without one the extension does (case-insensitive).
FileKind file_kind(const std::string& path, const uint8_t* head, size_t size);
// Reads the head of `path` itself; a file that does not open is judged by its extension.
FileKind file_kind(const std::string& path);

}  // namespace formats
