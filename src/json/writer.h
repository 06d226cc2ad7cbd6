#pragma once
// A small JSON writer for the messages that peers and the relay exchange:
// compact output, members in the order the caller writes them, and this
// system's string escapes: besides the usual ones, "<", ">" and "&" become
// \u003c, \u003e and \u0026, U+2028 and U+2029 become \u2028 and \u2029, each
// byte of a sequence that is not valid UTF-8 becomes \ufffd, and control
// characters become \u00xx (except \n, \r and \t). Other non-ASCII text is
// written as raw UTF-8.
//
//   std::string out;
//   json::Writer w(out);
//   w.BeginObject();
//   w.Key("type");
//   w.String("join");
//   w.EndObject();

#include <cstdint>
#include <string>
#include <string_view>

namespace nubix::json {

class Writer {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member name; the next call writes its value.
  void Key(std::string_view name);

  void String(std::string_view text);
  void Int(int64_t value);
  // An integer given as its decimal digits (with an optional leading "-"),
  // for values beyond 64 bits; the caller guarantees the form.
  void RawNumber(std::string_view digits);
  // Bytes as a string of their padded standard base64, encoded in place.
  void Bytes(std::string_view bytes);
  void Null();

 private:
  void beforeValue();

  std::string& out_;
  bool needComma_ = false;
};

// Appends `text` as an escaped, quoted JSON string.
void AppendQuoted(std::string& out, std::string_view text);

// Length of AppendQuoted's output for `text`, for exact reservations.
size_t QuotedLength(std::string_view text);

// Number of characters of `value` in decimal.
size_t IntLength(int64_t value);

}  // namespace nubix::json
