/*
 * Turns leaf requests and answers into JSON text and back. Encoding packs each list of digests
 * into one byte string, which the writer puts out as base64. Decoding first gathers the fields in
 * whatever order they come, then checks type, count and first leaf, and unpacks the digests of an
 * answer last, since their limit depends on the count.
 */
#include "wire/leaf_messages.h"

#include <cstring>

#include "json/base64.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nubix::wire {
namespace {

// A key's position is the field number that the switch in DecodeLeafMessage gets, so the two must
// change together; nubixProof, number 5, is the default case.
constexpr std::string_view kLeafKeys[] = {"type",       "fileId",      "nubixFirst",
                                          "nubixCount", "nubixLeaves", "nubixProof"};

std::string bytesOf(const std::vector<digests::Digest>& digests) {
  std::string out(digests.size() * digests::DIGEST_SIZE, '\0');
  // Copies the vector's storage as a whole, which needs a Digest to be exactly DIGEST_SIZE plain
  // bytes. An empty vector may have a null data pointer, which memcpy must not get.
  if (!digests.empty()) std::memcpy(out.data(), digests.data(), out.size());
  return out;
}

Result<std::vector<digests::Digest>> digestsOf(const std::string& bytes, std::size_t most,
                                               std::string_view what) {
  if (bytes.size() % digests::DIGEST_SIZE != 0) return Fail(fmt::format("{}: not whole digests", what));
  // Tested before the vector is allocated, so the input can't ask for more than `most` digests of
  // memory.
  if (bytes.size() / digests::DIGEST_SIZE > most)
    return Fail(fmt::format("{}: more than {} digests", what, most));
  std::vector<digests::Digest> out(bytes.size() / digests::DIGEST_SIZE);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace

std::string EncodeLeafMessage(const leafMessage& m) {
  std::string out;
  // Only a reservation: fileId isn't counted, and a long one just makes the string grow.
  out.reserve(200 + json::Base64EncodedLen((m.leaves.size() + m.proof.size()) * digests::DIGEST_SIZE));
  json::Writer w(out);
  w.BeginObject();
  w.Key("type");
  w.String(m.answer ? TypeLeaves : TypeLeafRequest);
  w.Key("fileId");
  w.String(m.fileId);
  w.Key("nubixFirst");
  w.Int(m.first);
  w.Key("nubixCount");
  w.Int(m.count);
  if (m.answer) {
    w.Key("nubixLeaves");
    w.Bytes(bytesOf(m.leaves));
    w.Key("nubixProof");
    w.Bytes(bytesOf(m.proof));
  }
  w.EndObject();
  return out;
}

Result<leafMessage> DecodeLeafMessage(simdjson::padded_string_view text) {
  leafMessage m;
  std::string type, leaves, proof;
  auto r =
      json::DecodeDocument(text, kLeafKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        switch (field) {
          case 0:
            return json::ReadString(v, assign ? &type : nullptr);
          case 1:
            return json::ReadString(v, assign ? &m.fileId : nullptr);
          case 2:
            return json::ReadInt64(v, assign ? &m.first : nullptr);
          case 3:
            return json::ReadInt64(v, assign ? &m.count : nullptr);
          case 4:
            // Kept as raw bytes for now, because nubixCount may come later in the text.
            return json::ReadBytes(v, assign ? &leaves : nullptr);
          default:
            return json::ReadBytes(v, assign ? &proof : nullptr);
        }
      });
  if (!r) return Fail(r.error());
  if (!IsLeafMessage(type)) return Fail(fmt::format("not a leaf message: type \"{}\"", type));
  m.answer = type == TypeLeaves;
  // A missing nubixCount leaves 0 and fails here, while a missing nubixFirst leaves 0 and passes
  // as the first leaf.
  if (m.count < 1 || m.count > MAX_LEAF_RANGE)
    return Fail(fmt::format("leaf count {} out of range", m.count));
  if (m.first < 0) return Fail(fmt::format("first leaf {} out of range", m.first));
  if (!m.answer) return m;  // a request's leaves and proof, if any, are not read
  // The count is an upper bound: with count 4, up to 128 bytes of leaves are accepted, and fewer
  // pass too. The cast can't go wrong after the range check above.
  auto leafDigests = digestsOf(leaves, static_cast<std::size_t>(m.count), "leaves");
  if (!leafDigests) return Fail(leafDigests.error());
  auto uncles = digestsOf(proof, MAX_PROOF_LENGTH, "proof");
  if (!uncles) return Fail(uncles.error());
  m.leaves = std::move(*leafDigests);
  m.proof = std::move(*uncles);
  return m;
}

}  // namespace nubix::wire
