/*
 * Converts peer messages to compact JSON and back, and computes the length of that JSON beforehand
 * so that a buffer can be reserved once. The size functions mirror the writing functions key by
 * key, with the same conditions for leaving a key out, so a change to one needs the same change in
 * the other. Decoding goes by field numbers, which are positions in the key tables, and builds
 * lists aside before they are moved into the result.
 */
#include "wire/message.h"

#include "json/base64.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nubix::wire {
namespace {

constexpr std::size_t ROOT_SIZE = 32;
constexpr std::string_view kMessageKeys[] = {"type", "files", "fileId", "offset", "data"};
// The order gives the case numbers in readEntry: "have" is 4 and lands in the default case there,
// after nubixPath (5) and nubixRoot (6).
constexpr std::string_view kEntryKeys[] = {"id", "name", "size", "hash", "have", "nubixPath", "nubixRoot"};

// Length of a key with its quotes and colon, plus the comma before it.
constexpr size_t keyLen(std::string_view key, bool comma = true) { return key.size() + 3 + (comma ? 1 : 0); }

// Must count exactly what writeEntry writes. The first key has no comma before it: "id" with its
// quotes and colon is 5 characters, while "name" with its comma is 8.
size_t entrySize(const FileManifestEntry& e) {
  size_t n = 2;  // {}
  n += keyLen("id", false) + json::QuotedLength(e.ID);
  n += keyLen("name") + json::QuotedLength(e.Name);
  n += keyLen("size") + json::IntLength(e.Size);
  // Either the 4 letters of null, or the base64 text and its 2 quotes.
  n += keyLen("hash") + (e.Hash.empty() ? 4 : json::Base64EncodedLen(e.Hash.size()) + 2);
  n += keyLen("have") + 2;
  for (int64_t offset : e.Have) n += json::IntLength(offset);
  // Commas between the offsets: three offsets need two. For an empty list the unsigned subtraction
  // would wrap around, hence the test.
  if (!e.Have.empty()) n += e.Have.size() - 1;
  if (!e.Path.empty()) n += keyLen("nubixPath") + json::QuotedLength(e.Path);
  if (!e.Root.empty()) n += keyLen("nubixRoot") + json::Base64EncodedLen(e.Root.size()) + 2;
  return n;
}

void writeEntry(json::Writer& w, const FileManifestEntry& e) {
  w.BeginObject();
  w.Key("id");
  w.String(e.ID);
  w.Key("name");
  w.String(e.Name);
  w.Key("size");
  w.Int(e.Size);
  w.Key("hash");
  // Must stay null rather than an empty text, as entrySize counts 4 characters for it.
  if (e.Hash.empty()) {
    w.Null();
  } else {
    w.Bytes(e.Hash);
  }
  w.Key("have");
  w.BeginArray();
  for (int64_t offset : e.Have) w.Int(offset);
  w.EndArray();
  if (!e.Path.empty()) {
    w.Key("nubixPath");
    w.String(e.Path);
  }
  if (!e.Root.empty()) {
    w.Key("nubixRoot");
    w.Bytes(e.Root);
  }
  w.EndObject();
}

// When `assign` is false the value is still consumed, but the entry's field stays as it was.
Result<void> readEntry(json::Value& v, FileManifestEntry& e) {
  return json::DecodeObject(v, kEntryKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
    switch (field) {
      case 0:
        return json::ReadString(fv, assign ? &e.ID : nullptr);
      case 1:
        return json::ReadString(fv, assign ? &e.Name : nullptr);
      case 2:
        return json::ReadInt64(fv, assign ? &e.Size : nullptr);
      case 3:
        return json::ReadBytes(fv, assign ? &e.Hash : nullptr);
      case 5: {
        // A plain decoder skips this key whatever it holds: only a text is
        // taken, anything else is skipped as well.
        simdjson::ondemand::json_type type{};
        if (fv.type().get(type) || type != simdjson::ondemand::json_type::string) return json::SkipValue(fv);
        return json::ReadString(fv, assign ? &e.Path : nullptr);
      }
      case 6: {
        // The same for the root: only the base64 of 32 bytes is taken.
        std::string text;
        simdjson::ondemand::json_type type{};
        if (fv.type().get(type) || type != simdjson::ondemand::json_type::string) return json::SkipValue(fv);
        // Read as text rather than with ReadBytes, so that bad base64 doesn't fail the whole
        // manifest.
        if (auto read = json::ReadString(fv, &text); !read) return read;
        auto root = json::Base64Decode(text);
        // Text that isn't base64, or decodes to some other length such as 31 bytes, leaves the
        // root empty, as if the peer had sent none.
        if (assign) e.Root = root && root->size() == ROOT_SIZE ? std::move(*root) : std::string();
        return {};
      }
      default: {
        std::vector<int64_t> have;
        // Each number is read into the element just added, before the next one can move the
        // vector. The list is built aside, so a failed read leaves e.Have untouched.
        auto r =
            json::ReadArray(fv, [&](json::Value& ev) { return json::ReadInt64(ev, &have.emplace_back()); });
        if (r && assign) e.Have = std::move(have);
        return r;
      }
    }
  });
}

}  // namespace

// For type "have" and fileId "a" the text is {"type":"have","fileId":"a"}: 2 for the braces, 7 + 6
// for the type, 10 + 3 for the id, 28 in all.
size_t EncodedMessageSize(const Message& m) {
  size_t n = 2;  // {}
  n += keyLen("type", false) + json::QuotedLength(m.Type);
  if (!m.Files.empty()) {
    // 2 for the brackets, and one comma fewer than there are entries.
    n += keyLen("files") + 2 + (m.Files.size() - 1);
    for (const auto& e : m.Files) n += entrySize(e);
  }
  if (!m.FileID.empty()) n += keyLen("fileId") + json::QuotedLength(m.FileID);
  if (m.Offset != 0) n += keyLen("offset") + json::IntLength(m.Offset);
  if (!m.Data.empty()) n += keyLen("data") + json::Base64EncodedLen(m.Data.size()) + 2;
  return n;
}

std::string EncodeMessage(const Message& m) {
  std::string out;
  out.reserve(EncodedMessageSize(m));
  AppendMessage(out, m);
  return out;
}

// What `out` already holds stays in front of the text; layOutMessage relies on this to keep its
// room for the nonce.
void AppendMessage(std::string& out, const Message& m) {
  json::Writer w(out);
  w.BeginObject();
  w.Key("type");
  w.String(m.Type);
  if (!m.Files.empty()) {
    w.Key("files");
    w.BeginArray();
    for (const auto& e : m.Files) writeEntry(w, e);
    w.EndArray();
  }
  if (!m.FileID.empty()) {
    w.Key("fileId");
    w.String(m.FileID);
  }
  // A zero offset isn't written and comes back as zero, the field's default, so the chunk at the
  // start of a file carries no "offset".
  if (m.Offset != 0) {
    w.Key("offset");
    w.Int(m.Offset);
  }
  if (!m.Data.empty()) {
    w.Key("data");
    w.Bytes(m.Data);
  }
  w.EndObject();
}

Result<Message> DecodeMessage(simdjson::padded_string_view text) {
  Message m;
  auto r = json::DecodeDocument(
      text, kMessageKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        switch (field) {
          case 0:
            return json::ReadString(v, assign ? &m.Type : nullptr);
          case 1: {
            std::vector<FileManifestEntry> files;
            // Every element gets a fresh entry, so keys missing from one entry keep their defaults
            // and take nothing from the entry before.
            auto a = json::ReadArray(v, [&](json::Value& ev) { return readEntry(ev, files.emplace_back()); });
            if (a && assign) m.Files = std::move(files);
            return a;
          }
          case 2:
            return json::ReadString(v, assign ? &m.FileID : nullptr);
          case 3:
            return json::ReadInt64(v, assign ? &m.Offset : nullptr);
          default:
            return json::ReadBytes(v, assign ? &m.Data : nullptr);
        }
      });
  // Fields read before the error are dropped with `m`.
  if (!r) return tl::unexpected(r.error());
  return m;
}

Result<Message> DecodeMessage(std::string& text) { return DecodeMessage(json::PadInPlace(text)); }

Result<Message> DecodeMessageCopy(std::string_view text) {
  // The padded copy needs to live only during the call, since a Message owns its strings.
  simdjson::padded_string padded(text);
  return DecodeMessage(padded);
}

}  // namespace nubix::wire
