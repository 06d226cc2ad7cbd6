// The stop message of the "stop" feature as a link takes it: whatever
// decodes names a chunk (a file id, an offset a multiple of the chunk size)
// and encodes back to a text that decodes to the same stop, and a link's
// record of stops takes it only for a chunk taken and not yet done.
#include "wire/stop_message.h"

#include <cstdint>
#include <string>

#include "chunks/chunk_geometry.h"
#include "fuzz_check.h"
#include "swarm/send_stops.h"

using namespace nubix::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto m = DecodeStop(simdjson::padded_string(text));
  if (!m) return 0;
  FUZZ_CHECK(!m->fileId.empty(), "a stop without a file id decoded");
  FUZZ_CHECK(m->offset >= 0 && m->offset % nubix::chunks::CHUNK_SIZE == 0, "a stop off a chunk decoded");
  auto again = DecodeStop(simdjson::padded_string(EncodeStop(*m)));
  FUZZ_CHECK(again.has_value(), "own encoding refused: %s", again.error().Message().c_str());
  FUZZ_CHECK(*again == *m, "the stop changed on the way back");

  const std::string key = m->fileId + ":" + std::to_string(m->offset);
  nubix::swarm::sendStops stops;
  FUZZ_CHECK(!stops.Stop(key), "a stop of a chunk never taken was kept");
  stops.Taken(key);
  FUZZ_CHECK(stops.Stop(key), "a stop of a chunk taken was ignored");
  FUZZ_CHECK(!stops.Begin(key), "a stopped chunk began");
  stops.End();
  stops.Taken(key);
  FUZZ_CHECK(stops.Begin(key), "a stop outlived its chunk");
  return 0;
}
