// Rows of the hostile table that abuse a file's news (the "news" feature): a
// flood of news of distinct files, repeats and news of two entries at once
// makes a member open no more files than one link may make it learn, and
// what it passes on to its other links stays within their limits too.
#include <gtest/gtest.h>

#include "hostile/peer_case.h"
#include "swarm/limits.h"
#include "wire/file_news.h"

namespace nubix::testing {
namespace {

constexpr int kNewsFlood = swarm::MAX_FILES_PER_LINK + 5'000;

}  // namespace

std::vector<HostileCase> NewsRows() {
  std::vector<HostileCase> all;
  all.push_back(HostileCase{
      .name = "FloodOfFileNewsStaysWithinTheFilesOfALink",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Announce());  // names "news"
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            // Only the receiver is flooded: all the seeder learns of it comes
            // through the receiver's news.
            if (&l == r.toSeeder_.get()) return;
            const FileManifestEntry again = entry("news-again", 3, {});
            for (int i = 0; i < kNewsFlood && !r.Done(); ++i) {
              Message news = wire::FileNews(entry("news-" + std::to_string(i), 1 + i % 5, {}));
              if (i % 11 == 0) news.Files.push_back(again);  // two entries: not a file's news
              if (!l.Send(i % 7 == 0 ? wire::FileNews(again) : news)) return;
            }
          },
      .check =
          [](HostileRoom& r) {
            // The honest files and at most the files one link may make a
            // member learn; learning goes on after the honest transfer.
            const size_t most = swarm::MAX_FILES_PER_LINK + 2;
            auto files = [](const fs::path& dir) {
              size_t n = 0;
              for (const auto& e : fs::directory_iterator(dir))
                n += !e.path().string().ends_with(".nubix-part");
              return n;
            };
            r.WithRoom(30s).Until([&] { return r.ReceivedNames().size() >= most; }, 100ms);
            EXPECT_LE(r.ReceivedNames().size(), most);
            EXPECT_GE(r.ReceivedNames().size(), most) << "the row should reach the limit of a link";
            EXPECT_LE(files(r.SeederDir()), most);
          },
  });
  return all;
}

}  // namespace nubix::testing
