// Rows of the hostile table about a link's stream: frames that break it,
// envelopes that are not authentic, plaintexts that do not decode, and
// announcements without the right proof of the link key or envelopes out of
// their numbered order.
#include <gtest/gtest.h>
#include <unistd.h>

#include "comm/comm.h"
#include "hostile/peer_case.h"
#include "wire/link_confirm.h"

namespace nubix::testing {

std::vector<HostileCase> StreamRows() {
  std::vector<HostileCase> all;

  // ---- the stream itself ----
  all.push_back(HostileCase{
      .name = "BadMagicMidStreamEndsTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });
  all.push_back(HostileCase{
      .name = "OversizedLengthMidStreamEndsTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw(hostile::FrameHeader(0xffffffffu)));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });
  all.push_back(HostileCase{
      .name = "HeadersOfHugeFramesWithoutBodies",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) + std::string(1000, 'h')));
            // More links, each declaring the largest frame and sending almost nothing of it.
            std::vector<std::unique_ptr<Link>> more;
            const std::string& address = addressOf(r, l);
            for (int i = 0; i < 24; ++i) {
              more.push_back(r.OpenLink(address));
              ASSERT_TRUE(more.back()->SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) +
                                               std::string(1000, 'h')));
            }
            r.WaitUntilDone();  // held open until the room has been checked
          },
  });
  all.back().prepare = [](HostileRoom& r) { r.memoryBoundKiB_ = 192 * 1024; };
  all.push_back(HostileCase{
      .name = "EnvelopesThatAreNotAuthenticEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            std::string junk(200, '\0');
            for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 31 + 7);
            ASSERT_TRUE(l.SendFrame(junk));
            EXPECT_TRUE(l.WaitForEnd());
            const std::string& address = addressOf(r, l);
            for (std::string payload : {std::string(), std::string(5, 'x'), std::string(28, 'y')}) {
              auto another = r.OpenLink(address);
              ASSERT_TRUE(another->SendFrame(payload));
              EXPECT_TRUE(another->WaitForEnd());
            }
          },
  });
  all.push_back(HostileCase{
      .name = "PlaintextsThatDoNotDecodeEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string& address = addressOf(r, l);
            const std::string bad[] = {
                "not json",
                std::string(100'000, '['),
                R"({"type":"have","fileId":"x","offset":"12"})",
                R"({"type":"have","fileId":"x","offset":1.5})",
                R"({"type":"have","fileId":"x","offset":99999999999999999999})",
                R"({"type":"chunk","fileId":"x","data":"not base64!"})",
                R"({"type":"manifest","files":[{"id":"x","size":"big"}]})",
                R"({"type":"manifest"} trailing)",
                std::string(R"({"type":"have","fileId":")") + "\xff\xfe" + R"("})",
            };
            for (const auto& text : bad) {
              auto another = r.OpenLink(address);
              ASSERT_TRUE(another->SendPlaintext(text));
              EXPECT_TRUE(another->WaitForEnd()) << text.substr(0, 60);
            }
          },
  });

  // ---- key confirmation and numbered envelopes ----
  all.push_back(HostileCase{
      .name = "AnnouncementsWithoutTheRightProofEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Announce());
            EXPECT_TRUE(l.WaitFor([](const std::vector<Seen>& s) { return FirstManifest(s).has_value(); }))
                << "the right proof was refused: the row tests nothing";
            const std::vector<std::pair<std::string, std::function<Result<void>(Link&)>>> firsts = {
                {"the accepter's proof", [](Link& a) { return a.Announce(a.Proof(false)); }},
                {"a proof of another key and handshake",
                 [](Link& a) {
                   return a.Announce(wire::ConfirmProof(std::string(32, 'k'), std::string(32, 't'), true));
                 }},
                {"no proof", [](Link& a) { return a.Announce(""); }},
                {"a proof cut short", [](Link& a) { return a.Announce(a.Proof().substr(0, 63)); }},
                {"the member's own announcement sent back",
                 [](Link& a) {
                   a.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); });
                   return a.SendFrame(a.Frames().at(0));
                 }},
            };
            for (const auto& [name, sendFirst] : firsts) {
              auto another = r.OpenLink(addressOf(r, l));
              ASSERT_TRUE(sendFirst(*another)) << name;
              EXPECT_TRUE(another->WaitForEnd()) << name;
              EXPECT_FALSE(FirstManifest(another->Received())) << name << ": a manifest before a proof held";
            }
          },
  });
  all.push_back(HostileCase{
      .name = "ReplayedReorderedOrSkippedEnvelopesEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry quiet = bait().entry;
            quiet.Have.clear();
            const std::string manifest = wire::EncodeMessage(HostileRoom::Manifest({quiet}));
            const std::string have = wire::EncodeMessage(HostileRoom::Have(quiet.ID, 0));
            // In order: the "have" after the manifest is taken, so the member asks for the chunk.
            ASSERT_TRUE(l.Announce());
            ASSERT_TRUE(l.SendPlaintext(manifest));
            ASSERT_TRUE(l.SendPlaintext(have));
            EXPECT_TRUE(l.WaitFor([](const std::vector<Seen>& s) {
              for (const auto& m : s)
                if (m.message.Type == "request") return true;
              return false;
            })) << "numbered envelopes in order were refused: the row tests nothing";
            const std::vector<std::pair<std::string, std::vector<int>>> orders = {
                {"replayed", {0, 0}}, {"reordered", {1, 0}}, {"skipped", {0, 2}}};
            for (const auto& [name, order] : orders) {
              auto another = r.OpenLink(addressOf(r, l));
              ASSERT_TRUE(another->Announce());
              std::vector<std::string> sealed;
              for (const auto& text : {manifest, have, have}) sealed.push_back(*another->Seal(text));
              for (int i : order)
                if (!another->SendFrame(sealed[i])) break;  // the member ended the link already
              EXPECT_TRUE(another->WaitForEnd()) << name;
            }
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ReflectedEnvelopesEndTheLink",
      .attack =
          [](HostileRoom&, Link& l) {
            // The member's manifest, its envelope number 0, back as this side's number 0.
            ASSERT_TRUE(l.Announce());
            ASSERT_TRUE(l.WaitFor([](const std::vector<Seen>& s) { return FirstManifest(s).has_value(); }));
            ASSERT_GE(l.Frames().size(), 2u);
            ASSERT_TRUE(l.SendFrame(l.Frames()[1]));
            EXPECT_TRUE(l.WaitForEnd()) << "a frame of the member's own was taken back";
          },
  });
  return all;
}

}  // namespace nubix::testing
