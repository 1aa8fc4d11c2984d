// gzip in a build without zlib (the web page's): its streams are inflated before they reach the
// readers, so one that still comes here is refused, and none is written.
#include "formats/gzip.h"

namespace formats {

bool gunzip(const uint8_t*, size_t, size_t, Bytes&, std::string& error) {
  error = "a gzip stream, which this build cannot inflate: inflate it first";
  return false;
}

}  // namespace formats
