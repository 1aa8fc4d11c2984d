// The DOS build's own C library: strings, buffered binary streams over DOS file handles, qsort and
// pow on the x87. memcpy, memmove and memset are in memory.asm.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Strings.

extern "C" size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

extern "C" char* strcpy(char* to, const char* from) {
  char* out = to;
  while ((*out++ = *from++)) {
  }
  return to;
}

extern "C" char* strcat(char* to, const char* from) {
  strcpy(to + strlen(to), from);
  return to;
}

extern "C" int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return int(uint8_t(*a)) - int(uint8_t(*b));
}

extern "C" int memcmp(const void* a, const void* b, size_t bytes) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < bytes; ++i)
    if (x[i] != y[i]) return int(x[i]) - int(y[i]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Streams. DOS reads and writes only through buffers inside the program's segment (its calls
// take 16-bit offsets), so every transfer goes through the stream's own buffer.

namespace {

constexpr int stream_count = 4;
constexpr uint16_t stream_buffer_bytes = 1024;

}  // namespace

struct DosFile {
  uint16_t handle;
  bool open;
  bool writing;    // opened to write: the buffer holds bytes not yet written
  bool failed;     // a write has failed: fflush and fclose report it
  uint16_t next;   // reading: the next byte of the buffer; writing: bytes waiting
  uint16_t filled; // reading: bytes in the buffer
  uint8_t buffer[stream_buffer_bytes];
};

namespace {

DosFile streams[stream_count];

uint16_t near_offset(const void* pointer) { return uint16_t(reinterpret_cast<uintptr_t>(pointer)); }

// DOS call with AX, BX, CX, DX; the carry flag says it failed. AX comes back, DX in *dx_out.
bool dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t* ax_out, uint16_t* dx_out = nullptr) {
  uint8_t failed;
  uint16_t ax_result, dx_result;
  asm volatile("int $0x21\n\tsetc %2"
               : "=a"(ax_result), "=d"(dx_result), "=qm"(failed)
               : "a"(ax), "b"(bx), "c"(cx), "d"(dx)
               : "cc", "memory");
  if (ax_out) *ax_out = ax_result;
  if (dx_out) *dx_out = dx_result;
  return !failed;
}

bool write_waiting(DosFile* file) {
  if (!file->writing || file->next == 0) return !file->failed;
  uint16_t written;
  if (!dos_call(0x4000, file->handle, file->next, near_offset(file->buffer), &written) || written != file->next)
    file->failed = true;
  file->next = 0;
  return !file->failed;
}

bool refill(DosFile* file) {
  uint16_t got;
  file->next = 0;
  file->filled = 0;
  if (!dos_call(0x3F00, file->handle, stream_buffer_bytes, near_offset(file->buffer), &got)) return false;
  file->filled = got;
  return got > 0;
}

}  // namespace

extern "C" FILE* fopen(const char* name, const char* mode) {
  bool writing = mode[0] == 'w';
  if (!writing && mode[0] != 'r') return nullptr;
  DosFile* file = nullptr;
  for (DosFile& stream : streams)
    if (!stream.open) {
      file = &stream;
      break;
    }
  if (!file) return nullptr;
  uint16_t handle;
  // Write: create or truncate, plain attributes. Read: open for reading only.
  bool opened = writing ? dos_call(0x3C00, 0, 0, near_offset(name), &handle) : dos_call(0x3D00, 0, 0, near_offset(name), &handle);
  if (!opened) return nullptr;
  file->handle = handle;
  file->open = true;
  file->writing = writing;
  file->failed = false;
  file->next = 0;
  file->filled = 0;
  return file;
}

extern "C" int fflush(FILE* file) { return write_waiting(file) ? 0 : EOF; }

extern "C" int fclose(FILE* file) {
  bool ok = write_waiting(file);
  uint16_t ignored;
  if (!dos_call(0x3E00, file->handle, 0, 0, &ignored)) ok = false;
  file->open = false;
  return ok ? 0 : EOF;
}

extern "C" int fgetc(FILE* file) {
  if (file->writing) return EOF;
  if (file->next == file->filled && !refill(file)) return EOF;
  return file->buffer[file->next++];
}

extern "C" size_t fread(void* to, size_t size, size_t count, FILE* file) {
  if (file->writing || size == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(to);
  size_t wanted = size * count;
  size_t done = 0;
  while (done < wanted) {
    if (file->next == file->filled && !refill(file)) break;
    size_t run = file->filled - file->next;
    if (run > wanted - done) run = wanted - done;
    memcpy(out + done, file->buffer + file->next, run);
    file->next = uint16_t(file->next + run);
    done += run;
  }
  return done / size;
}

extern "C" size_t fwrite(const void* from, size_t size, size_t count, FILE* file) {
  if (!file->writing || size == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(from);
  size_t wanted = size * count;
  size_t done = 0;
  while (done < wanted) {
    if (file->next == stream_buffer_bytes && !write_waiting(file)) break;
    size_t run = stream_buffer_bytes - file->next;
    if (run > wanted - done) run = wanted - done;
    memcpy(file->buffer + file->next, in + done, run);
    file->next = uint16_t(file->next + run);
    done += run;
  }
  return done / size;
}

extern "C" int fseek(FILE* file, long offset, int origin) {
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  if (file->writing) {
    if (!write_waiting(file)) return -1;
  } else if (origin == SEEK_CUR) {
    // DOS stands past the bytes still in the buffer.
    offset -= long(file->filled - file->next);
  }
  file->next = 0;
  file->filled = 0;
  uint32_t position = uint32_t(offset);
  uint16_t ignored;
  return dos_call(uint16_t(0x4200 | origin), file->handle, uint16_t(position >> 16), uint16_t(position), &ignored) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// pow: a whole exponent by repeated squaring, exact wherever the result is; any other as 2 to the
// power exponent * log2(base), in the x87's extended precision and rounded once to double. A 387
// computes that in 64-bit precision; DOSBox's emulation in 53, which can leave the last bit off.

namespace {

uint16_t fpu_control() {
  uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
void set_fpu_control(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

long double power_of_two(long double exponent) {
  long double whole;
  asm("frndint" : "=t"(whole) : "0"(exponent));
  long double fraction = exponent - whole;  // within [-0.5, 0.5], where f2xm1 is exact
  long double mantissa;
  asm("f2xm1" : "=t"(mantissa) : "0"(fraction));
  mantissa += 1.0L;
  long double result;
  asm("fscale" : "=t"(result) : "0"(mantissa), "u"(whole));
  return result;
}

bool is_integer(double value) {
  long double whole;
  asm("frndint" : "=t"(whole) : "0"((long double)value));
  return whole == value;
}

bool is_odd_integer(double value) { return is_integer(value) && !is_integer(value / 2); }

}  // namespace

extern "C" double pow(double base, double exponent) {
  if (exponent == 0) return 1.0;
  if (base == 0) return exponent > 0 ? 0.0 : 1.0 / base;
  bool negative = base < 0;
  if (negative) {
    if (!is_integer(exponent)) return __builtin_nan("");
    base = -base;
  }
  uint16_t saved = fpu_control();
  set_fpu_control(uint16_t(saved | 0x0300));  // 64-bit precision while computing
  if (is_integer(exponent) && exponent >= -1024 && exponent <= 1024) {
    long double factor = base, power = 1.0L;
    for (uint32_t n = uint32_t(exponent < 0 ? -exponent : exponent); n; n >>= 1) {
      if (n & 1) power *= factor;
      factor *= factor;
    }
    volatile double whole = double(exponent < 0 ? 1.0L / power : power);
    set_fpu_control(saved);
    return negative && is_odd_integer(exponent) ? -whole : whole;
  }
  long double product;
  asm("fyl2x" : "=t"(product) : "0"((long double)base), "u"((long double)exponent) : "st(1)");
  volatile double result = double(power_of_two(product));
  set_fpu_control(saved);
  return negative && is_odd_integer(exponent) ? -result : result;
}

// ---------------------------------------------------------------------------------------------
// qsort: heapsort, in place, in O(n log n) whatever the input's order.

namespace {

void swap_elements(uint8_t* a, uint8_t* b, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

void sift_down(uint8_t* base, size_t root, size_t count, size_t size, int (*compare)(const void*, const void*)) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0) ++child;
    if (compare(base + root * size, base + child * size) >= 0) return;
    swap_elements(base + root * size, base + child * size, size);
    root = child;
  }
}

}  // namespace

extern "C" void qsort(void* elements, size_t count, size_t size, int (*compare)(const void*, const void*)) {
  uint8_t* base = static_cast<uint8_t*>(elements);
  if (count < 2 || size == 0) return;
  for (size_t root = count / 2; root-- > 0;) sift_down(base, root, count, size, compare);
  for (size_t end = count - 1; end > 0; --end) {
    swap_elements(base, base + end * size, size);
    sift_down(base, 0, end, size, compare);
  }
}
