// Rows of the hostile table about connections: links that stay silent,
// connections that never handshake or flood the handshake, and room list
// entries at the member's own address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "comm/address.h"
#include "comm/comm.h"
#include "hostile/peer_case.h"
#include "support/wait_until.h"
#include "wire/key_exchange.h"
#include "wire/limits.h"

namespace nubix::testing {

std::vector<HostileCase> ConnectionRows() {
  std::vector<HostileCase> all;

  // ---- silence ----
  all.push_back(HostileCase{
      .name = "SilentAfterTheHandshake",
      .read = false,
      .attack = [](HostileRoom& r, Link&) { r.WaitUntilDone(); },
      .prepare =
          [](HostileRoom& r) {
            // A one-time receiver linked to a silent peer still ends, once the
            // silent link has been given up.
            r.lateOneTime_ = true;
            r.lateLimit_ = wire::FIRST_MESSAGE_TIME_LIMIT + 30s;
            r.onLateReceiver_ = [](HostileRoom& room, const std::string& address) {
              Link::Options silent;
              silent.read = false;
              room.extraLinks_.push_back(room.OpenLink(address, silent));
            };
          },
  });
  all.push_back(HostileCase{
      .name = "ConnectionsThatNeverHandshake",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string& address = addressOf(r, l);
            std::vector<hostile::Wire> idle;
            for (int i = 0; i < 200; ++i) {
              auto w = hostile::Wire::Dial(address);
              if (w) idle.push_back(std::move(*w));
            }
            EXPECT_EQ(idle.size(), 200u);
            r.WaitUntilDone();
          },
  });

  // ---- connections before the handshake ----
  all.push_back(HostileCase{
      // 1,100 idle connections, then one more every 5 ms (so that those the
      // member closes at its handshake time limit are replaced at once), until
      // a member has dialled the late receiver. The late receiver's own dial to
      // the seeder meets the flood; it must be made again once the flood is
      // over.
      .name = "IdleConnectionFloodThenMembersDialAgain",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            std::vector<hostile::Wire> idle;
            for (int i = 0; i < 1100; ++i) {
              if (auto w = hostile::Wire::Dial(addressOf(r, l))) idle.push_back(std::move(*w));
            }
            // The flood is in place once the member closes a new connection at once.
            for (int i = 0; i < 100; ++i) {
              auto probe = hostile::Wire::Dial(addressOf(r, l));
              ASSERT_TRUE(probe);
              auto closed = probe->ReadFrame(1s);
              if (!closed && closed.error().Kind() == ErrorKind::eof) break;
              idle.push_back(std::move(*probe));
            }
            ++r.floodsUp_;
            // At most 8,000 in all: file handles of this process.
            while (!r.floodOver_ && !r.Done() && idle.size() < 8000) {
              if (auto w = hostile::Wire::Dial(addressOf(r, l))) idle.push_back(std::move(*w));
              usleep(5'000);
            }
            idle.clear();
            r.WaitUntilDone();
          },
      .check =
          [](HostileRoom& r) {
            // The late receiver's link to the seeder's listening port is one it dialled.
            std::string line =
                "connected to peer 127.0.0.1:" + comm::SplitHostPort(r.seederAddr_)->port + "\n";
            EXPECT_TRUE(r.late_->WaitFor(line, Process::Stream::err, 40s)) << r.late_->Stderr();
          },
      .prepare =
          [](HostileRoom& r) {
            r.beforeLate_ = [](HostileRoom& room) {
              EXPECT_TRUE(WaitUntil([&room] { return room.floodsUp_ == 2; }, 30s))
                  << room.floodsUp_ << " floods in place";
            };
            r.onLateReceiver_ = [](HostileRoom& room, const std::string&) {
              // A member has dialled the late receiver: its own first dials are done.
              EXPECT_TRUE(room.late_->WaitFor("connected to peer", Process::Stream::err, 30s));
              room.floodOver_ = true;
            };
          },
  });
  all.push_back(HostileCase{
      // Eight connections each open with a frame declaring 64 MiB, and send
      // it whole: each ends at the header, and nothing of the bodies is held.
      .name = "HandshakeFramesDeclaringHugeBodies",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string body(comm::MAX_MESSAGE_SIZE, '{');
            for (int i = 0; i < 8; ++i) {
              auto w = hostile::Wire::Dial(addressOf(r, l));
              ASSERT_TRUE(w);
              ASSERT_TRUE(w->WriteAll(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE)));
              (void)w->WriteAll(body);  // fails once the member has closed the connection
              auto reply = w->ReadFrame();
              ASSERT_FALSE(reply);
              EXPECT_NE(reply.error().Kind(), ErrorKind::timeout) << "connection " << i << " was kept open";
            }
          },
      .check =
          []([[maybe_unused]] HostileRoom& r) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory counts as resident
            for (auto* p : {r.seeder_.get(), r.receiver_.get()})
              EXPECT_LT(PeakMemoryKiB(p->Pid()), 128 * 1024);
#endif
          },
  });
  all.push_back(HostileCase{
      // 7,500 connections, one after another, each opening a handshake (one
      // message, prepared once) and closing. The member's CPU time over the
      // flood is printed.
      .name = "FloodOfHandshakeOpenings",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            auto exchange = wire::KeyExchange::Create("flood", 0);
            ASSERT_TRUE(exchange);
            const std::string hello = exchange->Message();
            pid_t member = &l == r.toSeeder_.get() ? r.seeder_->Pid() : r.receiver_->Pid();
            auto cpuBefore = CpuTime(member);
            auto start = std::chrono::steady_clock::now();
            constexpr int kOpenings = 7500;
            int opened = 0;
            for (int i = 0; i < kOpenings && !r.Done(); ++i) {
              auto w = hostile::Wire::Dial(addressOf(r, l));
              if (w && w->WriteFrame(hello)) ++opened;
            }
            auto took = std::chrono::steady_clock::now() - start;
            // The member works through what it accepted; its CPU time settles.
            auto cpu = CpuTime(member);
            for (int k = 0; k < 40; ++k) {
              usleep(250'000);
              auto now = CpuTime(member);
              if (now - cpu < 20ms) break;
              cpu = now;
            }
            std::printf("%s: %d handshake openings in %.1f s, %.2f CPU-seconds spent by the member\n",
                        &l == r.toSeeder_.get() ? "seeder" : "receiver", opened,
                        std::chrono::duration<double>(took).count(),
                        std::chrono::duration<double>(CpuTime(member) - cpuBefore).count());
            r.WaitUntilDone();
          },
  });
  all.push_back(HostileCase{
      // The room lists other ids at the seeder's own listening address, in
      // each form that names this machine: the seeder dials none of them.
      .name = "ListEntriesAtTheMembersOwnAddress",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            if (&l != r.toSeeder_.get()) return;
            std::string port = comm::SplitHostPort(r.seederAddr_)->port;
            std::vector<std::unique_ptr<hostile::RelayMember>> posers;
            char name[256] = {};
            gethostname(name, sizeof name - 1);  // most often resolves to this machine
            const std::string hosts[] = {"",        "127.0.0.1", "localhost", "[::1]",
                                         "0.0.0.0", "[::]",      "127.0.0.2", name};
            for (const std::string& host : hosts) {
              posers.push_back(r.JoinAt(host + ":" + port));
            }
            ASSERT_TRUE(r.member_->WaitFor([](const hostile::Members& m) { return m.size() >= 10; }));
            r.WaitUntilDone();
          },
      .check =
          [](HostileRoom& r) {
            std::string port = comm::SplitHostPort(r.seederAddr_)->port;
            for (std::string host : {"127.0.0.1", "[::1]"}) {
              EXPECT_EQ(r.seeder_->Stderr().find("connected to peer " + host + ":" + port + "\n"),
                        std::string::npos)
                  << "the seeder linked with itself:\n"
                  << r.seeder_->Stderr();
            }
          },
  });
  return all;
}

}  // namespace nubix::testing
