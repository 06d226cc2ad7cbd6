#include "json/base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NUBIX_BASE64_AVX2 1
#endif

namespace nubix::json {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit group of input.
constexpr auto kEncode12 = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}();

// One table per position in a quantum, each value already shifted into place,
// so a quantum decodes to d0[a] | d1[b] | d2[c] | d3[d]. Characters outside the
// alphabet set the top byte, which no valid quantum touches.
constexpr uint32_t kBad = 0xff000000u;
constexpr auto makeDecodeTable(int shift) {
  std::array<uint32_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (uint32_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  return t;
}
constexpr auto kDec0 = makeDecodeTable(18);
constexpr auto kDec1 = makeDecodeTable(12);
constexpr auto kDec2 = makeDecodeTable(6);
constexpr auto kDec3 = makeDecodeTable(0);

inline uint32_t decodeQuad(const unsigned char* p) {
  return kDec0[p[0]] | kDec1[p[1]] | kDec2[p[2]] | kDec3[p[3]];
}

inline void put3(unsigned char* o, uint32_t v) {
  o[0] = static_cast<unsigned char>(v >> 16);
  o[1] = static_cast<unsigned char>(v >> 8);
  o[2] = static_cast<unsigned char>(v);
}

inline bool isLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

tl::unexpected<Error> illegalAt(size_t pos) {
  return Fail(fmt::format("illegal base64 data at input byte {}", pos));
}

// Decoding state shared by the scalar and the vector loops.
struct Decoder {
  const unsigned char* in;
  size_t n;
  unsigned char* out;
  size_t i = 0;  // next input character
  size_t o = 0;  // bytes written
  bool done = false;

  // Decodes one quantum of four significant characters the careful way:
  // skips line breaks, handles padding (which must end the text) and names
  // the first bad character.
  Result<void> slowQuantum() {
    unsigned char c[4];
    size_t at[4];
    int k = 0;
    while (k < 4 && i < n) {
      if (isLineBreak(in[i])) {
        ++i;
        continue;
      }
      c[k] = in[i];
      at[k] = i;
      ++k;
      ++i;
    }
    if (k == 0) {
      done = true;
      return {};
    }
    if (k < 4) return illegalAt(at[k - 1] + 1);
    int pad = 0;
    if (c[3] == '=') {
      pad = c[2] == '=' ? 2 : 1;
    } else if (c[2] == '=') {
      return illegalAt(at[3]);
    }
    const uint32_t* tables[4] = {kDec0.data(), kDec1.data(), kDec2.data(), kDec3.data()};
    uint32_t v = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      uint32_t d = tables[j][c[j]];
      if (d & kBad) return illegalAt(at[j]);
      v |= d;
    }
    unsigned char bytes[3];
    put3(bytes, v);
    std::memcpy(out + o, bytes, static_cast<size_t>(3 - pad));
    o += static_cast<size_t>(3 - pad);
    if (pad != 0) {
      for (; i < n; ++i) {
        if (!isLineBreak(in[i])) return illegalAt(i);
      }
      done = true;
    }
    return {};
  }

  // Finishes the text without vector instructions.
  Result<size_t> runScalar() {
    while (!done && i < n) {
      while (n - i >= 8) {
        uint32_t a = decodeQuad(in + i);
        uint32_t b = decodeQuad(in + i + 4);
        if ((a | b) & kBad) break;
        put3(out + o, a);
        put3(out + o + 3, b);
        i += 8;
        o += 6;
      }
      while (n - i >= 4) {
        uint32_t a = decodeQuad(in + i);
        if (a & kBad) break;
        put3(out + o, a);
        i += 4;
        o += 3;
      }
      if (i >= n) break;
      if (auto r = slowQuantum(); !r) return tl::unexpected(r.error());
    }
    return o;
  }
};

#ifdef NUBIX_BASE64_AVX2

__attribute__((target("avx2"))) inline __m256i encodeBlock(const unsigned char* in) {
  // Each 128-bit lane takes 12 input bytes and spreads them over 16 bytes.
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  v = _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1,
                                              4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  // Move the four 6-bit fields of every 24-bit group into separate bytes.
  __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00));
  __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0));
  __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  __m256i idx = _mm256_or_si256(t1, t3);
  // Index to character: add the offset of the index's range of the alphabet.
  __m256i range = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
  __m256i less = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
  range = _mm256_or_si256(range, _mm256_and_si256(less, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), idx);
}

__attribute__((target("avx2"))) void encodeAvx2(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
  size_t o = 0;
  // The second load reads 16 bytes from offset 12: keep 28 bytes in reach.
  for (; n - i >= 28; i += 24, o += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), encodeBlock(in + i));
  }
  internal::base64EncodeScalar(in + i, n - i, out + o);
}

// The character classes of a block of 32 characters: any bit set marks a
// character outside the alphabet. Also hands back the high nibbles.
__attribute__((target("avx2"))) inline __m256i decodeClasses(__m256i s, __m256i& hiN) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                         0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                         0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  hiN = _mm256_and_si256(_mm256_srli_epi32(s, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(lutLo, _mm256_and_si256(s, nibble)),
                          _mm256_shuffle_epi8(lutHi, hiN));
}

// 32 valid characters to 24 bytes, in the low 24 bytes of the result.
__attribute__((target("avx2"))) inline __m256i decodeTranslate(__m256i s, __m256i hiN) {
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                           19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                        4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m256i roll =
      _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(s, _mm256_set1_epi8('/')), hiN));
  s = _mm256_add_epi8(s, roll);
  s = _mm256_maddubs_epi16(s, _mm256_set1_epi32(0x01400140));
  s = _mm256_madd_epi16(s, _mm256_set1_epi32(0x00011000));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(s, pack),
                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
}

__attribute__((target("avx2"))) Result<size_t> decodeAvx2(const unsigned char* in, size_t n,
                                                          unsigned char* out) {
  Decoder d{in, n, out};
  // Each block stores 32 bytes of which 24 count; with 44 characters left
  // the output still has at least 33 bytes of room (see Base64DecodedMaxLen).
  // The position lives in locals so that it stays in registers.
  size_t i = 0;
  size_t o = 0;
  while (n - i >= 44) {
    if (n - i >= 76) {
      __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
      __m256i h0, h1;
      __m256i bad = _mm256_or_si256(decodeClasses(s0, h0), decodeClasses(s1, h1));
      if (_mm256_testz_si256(bad, bad)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), decodeTranslate(s0, h0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 24), decodeTranslate(s1, h1));
        i += 64;
        o += 48;
        continue;
      }
    }
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i h;
    __m256i bad = decodeClasses(s, h);
    if (!_mm256_testz_si256(bad, bad)) {
      // Something other than the alphabet (a line break, padding or a bad
      // character): take this block one quantum at a time.
      d.i = i;
      d.o = o;
      while (!d.done && d.i < i + 32) {
        if (auto r = d.slowQuantum(); !r) return tl::unexpected(r.error());
      }
      if (d.done) return d.o;
      i = d.i;
      o = d.o;
      continue;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), decodeTranslate(s, h));
    i += 32;
    o += 24;
  }
  d.i = i;
  d.o = o;
  return d.runScalar();
}

bool haveAvx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

#else

bool haveAvx2() { return false; }

#endif

}  // namespace

namespace internal {

void base64EncodeScalar(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
  for (; n - i >= 3; i += 3, out += 4) {
    uint32_t x = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, kEncode12[x >> 12].data(), 2);
    std::memcpy(out + 2, kEncode12[x & 0xfff].data(), 2);
  }
  if (n - i == 1) {
    uint32_t x = uint32_t{in[i]} << 16;
    out[0] = kAlphabet[x >> 18];
    out[1] = kAlphabet[(x >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (n - i == 2) {
    uint32_t x = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out[0] = kAlphabet[x >> 18];
    out[1] = kAlphabet[(x >> 12) & 63];
    out[2] = kAlphabet[(x >> 6) & 63];
    out[3] = '=';
  }
}

Result<size_t> base64DecodeScalar(const unsigned char* in, size_t n, unsigned char* out) {
  Decoder d{in, n, out};
  return d.runScalar();
}

bool base64UsesAvx2() { return haveAvx2(); }

}  // namespace internal

void Base64Encode(std::string_view in, char* out) {
  auto* p = reinterpret_cast<const unsigned char*>(in.data());
#ifdef NUBIX_BASE64_AVX2
  if (haveAvx2()) return encodeAvx2(p, in.size(), out);
#endif
  internal::base64EncodeScalar(p, in.size(), out);
}

std::string Base64Encode(std::string_view in) {
  std::string out(Base64EncodedLen(in.size()), '\0');
  Base64Encode(in, out.data());
  return out;
}

Result<size_t> Base64Decode(std::string_view in, char* out) {
  auto* p = reinterpret_cast<const unsigned char*>(in.data());
  auto* o = reinterpret_cast<unsigned char*>(out);
#ifdef NUBIX_BASE64_AVX2
  if (haveAvx2()) return decodeAvx2(p, in.size(), o);
#endif
  return internal::base64DecodeScalar(p, in.size(), o);
}

Result<std::string> Base64Decode(std::string_view in) {
  std::string out(Base64DecodedMaxLen(in.size()), '\0');
  auto n = Base64Decode(in, out.data());
  if (!n) return tl::unexpected(n.error());
  out.resize(*n);
  return out;
}

}  // namespace nubix::json
