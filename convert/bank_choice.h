// --bank FILE and --patches FILE for play, render and import: the bytes that stand for our .ins
// and .pat files. Our own files are taken as they stand; the OPL world's bank formats (SBI, IBK,
// OP2, BNK, WOPL) are converted in memory, and those that carry their own program order and
// percussion map (OP2, WOPL, IBK) give the patch map too when no --patches is given.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/report.h"

namespace convert {

struct BankChoice {
  bool ok = true;                                  // false: a file did not read or convert (said)
  std::optional<std::vector<uint8_t>> bank;        // .ins bytes, when a bank was chosen
  std::optional<std::vector<uint8_t>> patch_map;   // .pat bytes, from --patches or from the bank
};

// `bank_path` and `patches_path` as given (empty: not given). Problems are said as errors, what a
// conversion drops as warnings.
BankChoice choose_bank_files(const std::string& bank_path, const std::string& patches_path,
                             messages::Report& report, int bank_index = 0);

// One file's bytes as our .ins (`want_patch_map` false) or .pat bytes: converted when the file is
// of another bank format, as they stand otherwise.
std::optional<std::vector<uint8_t>> as_our_bank_bytes(const std::string& path,
                                                      const std::vector<uint8_t>& bytes,
                                                      bool want_patch_map, messages::Report& report,
                                                      int bank_index = 0);

// Whether the file is of a bank format that carries a program order and a percussion map.
bool carries_patch_map(const std::string& path);

}  // namespace convert
