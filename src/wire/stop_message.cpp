/*
 * Writes a stop message as JSON and reads it back; the decoder first collects the fields, then
 * checks the type, file id and offset.
 */
#include "wire/stop_message.h"

#include "chunks/chunk_geometry.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nubix::wire {
namespace {

// A key's position here is the field number that the callback in DecodeStop tests, so reordering
// the keys means changing the callback too.
constexpr std::string_view kStopKeys[] = {"type", "fileId", "offset"};

}  // namespace

std::string EncodeStop(const stopMessage& m) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("type");
  w.String(TypeStop);
  w.Key("fileId");
  w.String(m.fileId);
  w.Key("offset");
  w.Int(m.offset);
  w.EndObject();
  return out;
}

Result<stopMessage> DecodeStop(simdjson::padded_string_view text) {
  stopMessage m;
  std::string type;
  auto r =
      json::DecodeDocument(text, kStopKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        if (field == 0) return json::ReadString(v, assign ? &type : nullptr);
        if (field == 1) return json::ReadString(v, assign ? &m.fileId : nullptr);
        return json::ReadInt64(v, assign ? &m.offset : nullptr);
      });
  if (!r) return Fail(r.error());
  if (type != TypeStop) return Fail(fmt::format("not a stop message: type \"{}\"", type));
  if (m.fileId.empty()) return Fail("stop message without a file id");
  // An offset never assigned keeps its default 0 and passes as the first chunk's; CHUNK_SIZE + 1
  // leaves a remainder of 1 and fails.
  if (m.offset < 0 || m.offset % chunks::CHUNK_SIZE != 0)
    return Fail(fmt::format("stop message at offset {}: not a chunk's", m.offset));
  return m;
}

}  // namespace nubix::wire
