/*
 * Escapes text into quoted JSON strings and builds JSON by appending to the caller's string. One
 * escaping walk feeds either a sink that appends or one that counts, so a length computed
 * beforehand agrees with what is written later. The writer keeps no stack: a single flag says
 * whether the next item needs a comma, so balanced Begin and End calls, and a Key before each
 * member's value, are up to the caller.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cstddef>

#include "json/base64.h"

namespace nubix::json {
namespace {

// ASCII bytes that go out as they are.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// Length of the valid UTF-8 sequence that starts at s[0] (a byte >= 0x80),
// or 0 when the bytes there are not one: overlong forms, surrogates and
// values beyond U+10FFFF are invalid.
size_t utf8Length(const unsigned char* s, size_t n) {
  // The bound check comes first, so a sequence cut off by the end of the text gives 0 instead of a
  // read past it. The narrowed second-byte ranges shut out overlong forms (after 0xe0 and 0xf0),
  // surrogates (0xed) and values above U+10FFFF (0xf4).
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xbf) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  unsigned char c = s[0];
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Walks `text` once, handing the sink runs of raw bytes and escape texts.
template <class Sink>
void escape(std::string_view text, Sink& sink) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  // Bytes from start up to i are pending: they go out unchanged, in one piece, when an escape is
  // due or the text ends.
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (kPlain[c]) {
      ++i;
      continue;
    }
    size_t len = 1;
    if (c >= 0x80) {
      len = utf8Length(s + i, n - i);
      // The two separators are the bytes e2 80 a8 and e2 80 a9; len == 3 guarantees that both
      // later bytes exist.
      bool separator = len == 3 && c == 0xe2 && s[i + 1] == 0x80 && (s[i + 2] == 0xa8 || s[i + 2] == 0xa9);
      if (len != 0 && !separator) {
        i += len;
        continue;
      }
    }
    sink.raw(text.data() + start, i - start);
    if (c >= 0x80) {
      if (len == 0) {
        sink.raw("\\ufffd", 6);
        // Steps over one byte only, so the next is judged afresh: a lone pair e2 82 gives two
        // escapes.
        len = 1;
      } else {
        sink.raw(s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029", 6);
      }
    } else if (c == '"') {
      sink.raw("\\\"", 2);
    } else if (c == '\\') {
      sink.raw("\\\\", 2);
    } else if (c == '\n') {
      sink.raw("\\n", 2);
    } else if (c == '\r') {
      sink.raw("\\r", 2);
    } else if (c == '\t') {
      sink.raw("\\t", 2);
    } else {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      sink.raw(u, 6);
    }
    i += len;
    start = i;
  }
  sink.raw(text.data() + start, n - start);
}

struct AppendSink {
  std::string& out;
  void raw(const char* p, size_t n) { out.append(p, n); }
};

struct CountSink {
  size_t n = 0;
  void raw(const char*, size_t k) { n += k; }
};

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendSink sink{out};
  escape(text, sink);
  out.push_back('"');
}

size_t QuotedLength(std::string_view text) {
  CountSink sink;
  escape(text, sink);
  return sink.n + 2;
}

size_t IntLength(int64_t value) {
  // The longest value, the lowest int64_t, takes 20 characters, so the buffer always suffices.
  char buf[24];
  return static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf);
}

void Writer::beforeValue() {
  if (needComma_) out_.push_back(',');
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  needComma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  needComma_ = true;
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  needComma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  needComma_ = true;
}

void Writer::Key(std::string_view name) {
  beforeValue();
  AppendQuoted(out_, name);
  out_.push_back(':');
  // The colon already separates name and value, so the value must not put a comma before itself.
  needComma_ = false;
}

void Writer::String(std::string_view text) {
  beforeValue();
  AppendQuoted(out_, text);
  needComma_ = true;
}

void Writer::Int(int64_t value) {
  beforeValue();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  needComma_ = true;
}

void Writer::RawNumber(std::string_view digits) {
  beforeValue();
  out_.append(digits);
  needComma_ = true;
}

void Writer::Bytes(std::string_view bytes) {
  beforeValue();
  size_t at = out_.size();
  // Makes room for the text and both quotes first, because the encoder writes through a raw
  // pointer: 4 bytes need 8 + 2 characters.
  out_.resize(at + Base64EncodedLen(bytes.size()) + 2);
  out_[at] = '"';
  Base64Encode(bytes, out_.data() + at + 1);
  out_.back() = '"';
  needComma_ = true;
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
  needComma_ = true;
}

}  // namespace nubix::json
