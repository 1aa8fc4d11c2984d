#include "formats/catalog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace formats {
namespace {

const FileKindInfo kinds[] = {
    {FileKind::song, "orbelle song", ".sng"},
    {FileKind::bank, "orbelle bank", ".ins"},
    {FileKind::patch_map, "orbelle patch map", ".pat"},
    {FileKind::midi, "Standard MIDI File", ".mid .midi .smf .rmi"},
    {FileKind::vgm, "VGM", ".vgm .vgz"},
    {FileKind::dro, "DRO", ".dro"},
    {FileKind::imf, "IMF", ".imf .wlf"},
    {FileKind::sbi, "SBI", ".sbi"},
    {FileKind::ibk, "IBK", ".ibk"},
    {FileKind::op2, "OP2", ".op2"},
    {FileKind::bnk, "BNK", ".bnk"},
    {FileKind::wopl, "WOPL", ".wopl"},
};

struct Signature {
  FileKind kind;
  const char* bytes;
  size_t offset;
  size_t size;
};

// A gzip stream is taken for a compressed VGM, the only compressed kind here.
const Signature signatures[] = {
    {FileKind::midi, "MThd", 0, 4},          {FileKind::vgm, "Vgm ", 0, 4},
    {FileKind::vgm, "\x1f\x8b", 0, 2},       {FileKind::dro, "DBRAWOPL", 0, 8},
    {FileKind::sbi, "SBI\x1a", 0, 4},        {FileKind::ibk, "IBK\x1a", 0, 4},
    {FileKind::op2, "#OPL_II#", 0, 8},       {FileKind::wopl, "WOPL3-BANK\0", 0, 11},
    {FileKind::bnk, "ADLIB-", 2, 6},         {FileKind::midi, "RMID", 8, 4},
};

std::string lower_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool has_extension(const char* list, const std::string& extension) {
  size_t length = extension.size();
  for (const char* at = list; *at;) {
    const char* end = std::strchr(at, ' ');
    size_t word = end ? size_t(end - at) : std::strlen(at);
    if (word == length && std::memcmp(at, extension.data(), length) == 0) return true;
    if (!end) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

const FileKindInfo* file_kinds(size_t& count) {
  count = sizeof kinds / sizeof kinds[0];
  return kinds;
}

const char* file_kind_name(FileKind kind) {
  for (const FileKindInfo& info : kinds)
    if (info.kind == kind) return info.name;
  return "unknown";
}

FileKind file_kind(const std::string& path, const uint8_t* head, size_t size) {
  for (const Signature& signature : signatures) {
    if (size >= signature.offset + signature.size &&
        std::memcmp(head + signature.offset, signature.bytes, signature.size) == 0)
      return signature.kind;
  }
  std::string extension = lower_extension(path);
  if (extension.empty()) return FileKind::unknown;
  for (const FileKindInfo& info : kinds)
    if (has_extension(info.extensions, extension)) return info.kind;
  return FileKind::unknown;
}

FileKind file_kind(const std::string& path) {
  uint8_t head[16] = {};
  size_t size = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    size = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
  }
  return file_kind(path, head, size);
}

}  // namespace formats
