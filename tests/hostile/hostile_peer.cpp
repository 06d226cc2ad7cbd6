/*
 * Plays a room member over raw connections: it joins at a relay to learn the others' addresses,
 * dials one of them, runs the key exchange, and then sends whatever the caller wants under the
 * agreed key. A reader thread, optional on a link, stores what arrives under mu_ and signals
 * changed_, and the waits test their conditions against that store. Writes on a link take the
 * separate writeMu_, so a slow write does not stop the reader from recording. Envelopes carry
 * sequence numbers only once Announce has been called.
 */
#include "hostile/hostile_peer.h"

#include <cstdlib>
#include <fstream>

#include "crypt/crypt.h"
#include "support/sanitizer.h"
#include "swarm/client.h"
#include "utils/sha256.h"
#include "wire/extension.h"
#include "wire/key_exchange.h"
#include "wire/link_confirm.h"
#include "wire/link_sequence.h"

namespace nubix::hostile {
namespace {

// With NUBIX_HOSTILE_CAPTURE naming a folder, what the tools exchange with
// real members and relays is written there (handshake messages, relay
// messages, whole frames and peer message plaintexts up to 64 KiB): the seed
// corpora of the fuzz targets come from it.
void capture(const std::string& kind, std::string_view bytes) {
  if (bytes.size() > 64 * 1024) return;
  static const char* dir = std::getenv("NUBIX_HOSTILE_CAPTURE");
  static std::mutex mu;
  static int count = 0;
  if (dir == nullptr || *dir == '\0') return;
  std::lock_guard lock(mu);
  // One counter serves all kinds, so names do not collide within a process: if a link's opening is
  // captured first, it gives handshake-0001, handshake-0002 and frame-0003.
  std::ofstream(fmt::format("{}/{}-{:04}", dir, kind, ++count), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// ---- relay membership ----

Result<std::unique_ptr<RelayMember>> RelayMember::Join(const std::string& relay, const std::string& code,
                                                       const std::string& address, std::string id) {
  auto wire = Wire::Dial(relay);
  if (!wire) return Fail(wire.error());
  std::unique_ptr<RelayMember> m(new RelayMember);
  m->id_ = id.empty() ? swarm::randomID() : std::move(id);
  m->wire_ = std::move(*wire);
  tcp::ControlMessage join;
  join.Type = "join";
  join.Room = utils::SHA256(code);
  join.Peer.ID = m->id_;
  join.Peer.Addr = address;
  if (auto sent = m->wire_.WriteFrame(tcp::EncodeControlMessage(join)); !sent) return Fail(sent.error());
  // Started last, because read() uses id_ and wire_ without a lock. The raw pointer stays good
  // when the unique_ptr is returned, as the object itself does not move.
  m->reader_ = std::thread([p = m.get()] { p->read(); });
  return m;
}

RelayMember::~RelayMember() {
  // Shutdown must come before the join, to end a read that may otherwise wait 24 hours. When Join
  // failed early there is no thread yet, hence the joinable test.
  wire_.Shutdown();
  if (reader_.joinable()) reader_.join();
}

void RelayMember::read() {
  for (;;) {
    auto frame = wire_.ReadFrame(24h);
    if (!frame) return;
    capture("control", *frame);
    capture("frame", FrameHeader(static_cast<std::uint32_t>(frame->size())) + *frame);
    auto m = tcp::DecodeControlMessage(*frame);
    if (!m || m->Type != "peers") continue;
    Members others;
    for (auto& p : m->Peers) {
      if (p.ID != id_) others.push_back(std::move(p));
    }
    std::lock_guard lock(mu_);
    // Each list replaces the previous one whole, so members that left drop out.
    newest_ = std::move(others);
    changed_.notify_all();
  }
}

std::optional<Members> RelayMember::WaitFor(const std::function<bool(const Members&)>& accept,
                                            std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // newest_ starts empty, so a condition that holds for an empty list succeeds before any list has
  // come. accept runs with mu_ held and must not call WaitFor on the same member.
  if (!changed_.wait_for(lock, limit, [&] { return accept(newest_); })) return std::nullopt;
  return newest_;
}

// ---- links ----

Result<std::unique_ptr<Link>> Link::Open(const std::string& address, const std::string& code,
                                         Options options) {
  auto wire = Wire::Dial(address);
  if (!wire) return Fail(wire.error());
  auto exchange = wire::KeyExchange::Create(code, 0);
  if (!exchange) return Fail(exchange.error());
  const std::string hello = exchange->Message();
  capture("handshake", hello);
  if (auto sent = wire->WriteFrame(hello); !sent) return Fail(sent.error());
  testing::Patience patience(options.watch, 10s * testing::SANITIZER_SLOWDOWN);
  auto reply = wire->ReadFrame(patience.Slice(), options.watch.empty() ? nullptr : &patience);
  if (!reply) return Fail(Error::Wrap("handshake reply: ", reply.error()));
  capture("handshake", *reply);
  capture("frame", FrameHeader(static_cast<std::uint32_t>(reply->size())) + *reply);
  if (auto absorbed = exchange->Absorb(*reply); !absorbed) return Fail(absorbed.error());

  std::unique_ptr<Link> link(new Link);
  link->wire_ = std::move(*wire);
  link->key_ = exchange->Key();
  link->transcript_ = wire::HandshakeTranscript(hello, *reply);
  link->options_ = std::move(options);
  // The reader uses key_ and options_ without a lock, so both are set before it starts.
  if (link->options_.read) link->reader_ = std::thread([l = link.get()] { l->read(); });
  return link;
}

Link::~Link() {
  wire_.Shutdown();
  if (reader_.joinable()) reader_.join();
}

void Link::read() {
  for (std::uint64_t count = 0;; ++count) {
    auto frame = wire_.ReadFrame(24h);
    if (!frame) break;
    capture("frame", FrameHeader(static_cast<std::uint32_t>(frame->size())) + *frame);
    if (frame->size() <= 64 * 1024) {
      std::lock_guard lock(mu_);
      frames_.push_back(*frame);
    }
    std::string envelope = *frame;
    // The member's first frame, its announcement, has no number, so numbering lags the frame count
    // by one: count 1 is opened with number 0, count 2 with number 1. A frame that arrives before
    // numbered_ is set is opened with empty associated data.
    std::string ad = numbered_ && count > 0 ? wire::SequenceData(false, count - 1) : std::string();
    auto plain = crypt::DecryptInPlace(envelope, key_, ad);
    if (!plain) break;
    capture("message", *plain);
    auto m = wire::DecodeMessageCopy(*plain);
    if (!m) break;
    // Called without mu_, so respond may send or call Received, though this message is not yet in
    // there. It must not wait for later messages, since this thread is the one that reads them. It
    // still sees the chunk data, which is dropped just below.
    if (options_.respond) options_.respond(*this, *m);
    Seen s;
    s.dataSize = m->Data.size();
    m->Data.clear();
    s.message = std::move(*m);
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  // Also reached when a frame fails to decrypt or decode, not only when the connection closes. A
  // link opened with read false has no reader and so stays false here.
  ended_ = true;
  changed_.notify_all();
}

Result<void> Link::Send(const wire::Message& m) { return SendPlaintext(wire::EncodeMessage(m)); }

// Sealed and written under one lock, so that numbers follow the wire.
Result<void> Link::SendPlaintext(std::string_view text) {
  // Seal takes no lock, but SendFrame takes this same one, so the envelope is written directly
  // here.
  std::lock_guard lock(writeMu_);
  auto envelope = Seal(text);
  if (!envelope) return Fail(envelope.error());
  return wire_.WriteFrame(*envelope, 60s, options_.read ? options_.watch : std::vector<pid_t>{});
}

std::string Link::Proof(bool dialer) const { return wire::ConfirmProof(key_, transcript_, dialer); }

Result<void> Link::Announce(std::optional<std::string> proof) {
  auto envelope = crypt::Encrypt(wire::EncodeAnnouncement(proof ? *proof : Proof(), "hostile"), key_);
  if (!envelope) return Fail(envelope.error());
  // Set before the write, since the member's numbered reply can reach the reader before SendFrame
  // returns. The announcement itself is encrypted without a number, so the next Seal takes 0.
  numbered_ = true;  // the member's manifest follows this announcement
  return SendFrame(*envelope);
}

// Takes a number without sending; the caller sends it (or does not) at will.
Result<std::string> Link::Seal(std::string_view plaintext) {
  // Lays out nonce, plaintext and tag in one buffer, with room left at both ends for
  // EncryptInPlace to fill.
  std::string envelope(crypt::NONCE_SIZE, '\0');
  envelope.append(plaintext);
  envelope.resize(envelope.size() + crypt::TAG_SIZE);
  std::string ad = numbered_ ? wire::SequenceData(true, nextSent_.fetch_add(1)) : std::string();
  if (auto sealed = crypt::EncryptInPlace(envelope, key_, ad); !sealed) return Fail(sealed.error());
  return envelope;
}

std::vector<std::string> Link::Frames() {
  std::lock_guard lock(mu_);
  return frames_;
}

Result<void> Link::SendFrame(std::string_view payload) {
  std::lock_guard lock(writeMu_);
  return wire_.WriteFrame(payload, 60s, options_.read ? options_.watch : std::vector<pid_t>{});
}

Result<void> Link::SendRaw(std::string_view bytes, std::chrono::milliseconds limit) {
  std::lock_guard lock(writeMu_);
  return wire_.WriteAll(bytes, limit);
}

std::vector<Seen> Link::Received() {
  std::lock_guard lock(mu_);
  return seen_;
}

bool Link::waitPatiently(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                         std::chrono::milliseconds limit) {
  testing::Patience patience(options_.watch, limit);
  for (;;) {
    // Each round waits up to the full limit again, so with 20 s and one extension the wait can
    // last 40 s. done runs with mu_ held and must not call Received, Frames or Ended, which lock
    // it too.
    if (changed_.wait_for(lock, limit, done)) return true;
    if (options_.watch.empty() || !patience.Extend()) return false;
  }
}

bool Link::WaitFor(const std::function<bool(const std::vector<Seen>&)>& done,
                   std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return waitPatiently(
      lock, [&] { return done(seen_); }, limit);
}

bool Link::Ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

bool Link::WaitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return waitPatiently(
      lock, [&] { return ended_; }, limit);
}

std::optional<wire::Message> FirstManifest(const std::vector<Seen>& seen) {
  for (const auto& s : seen) {
    if (s.message.Type == "manifest") return s.message;
  }
  return std::nullopt;
}

}  // namespace nubix::hostile
