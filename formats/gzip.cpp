#include "formats/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace formats {

bool gunzip(const uint8_t* data, size_t size, size_t limit, Bytes& out, std::string& error) {
  out.clear();
  z_stream stream{};
  // 16 + the window bits: a gzip wrapper, not a raw zlib one.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    error = "cannot start the gzip decoder";
    return false;
  }
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = uInt(std::min<size_t>(size, 1u << 30));
  size_t fed = stream.avail_in;
  uint8_t piece[65536];
  bool ok = true;
  for (;;) {
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    int result = inflate(&stream, Z_NO_FLUSH);
    size_t made = sizeof piece - stream.avail_out;
    if (out.size() + made > limit) {
      error = "inflates to more than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
      break;
    }
    out.insert(out.end(), piece, piece + made);
    if (stream.avail_in == 0 && fed < size) {
      size_t more = std::min<size_t>(size - fed, 1u << 30);
      stream.next_in = const_cast<Bytef*>(data + fed);
      stream.avail_in = uInt(more);
      fed += more;
    }
    if (result == Z_STREAM_END) {
      // Concatenated members inflate one after another; anything else after a member (padding)
      // ends the stream, as gzip itself takes it.
      if (!is_gzip(stream.next_in, stream.avail_in)) break;
      inflateReset(&stream);
      continue;
    }
    if (result == Z_BUF_ERROR && stream.avail_in == 0) {
      error = "the compressed data is cut short";
      ok = false;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      error = std::string("the compressed data is damaged (") + (stream.msg ? stream.msg : "zlib error") + ")";
      ok = false;
      break;
    }
  }
  inflateEnd(&stream);
  if (!ok) out.clear();
  return ok;
}

Bytes gzip(const Bytes& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, uLong(data.size())) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = uInt(data.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace formats
