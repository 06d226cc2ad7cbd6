// Rows of the hostile table about the files a hostile member offers: names
// that climb out of the output folder, names that are not usable or hidden,
// links at incoming names and in tree paths, and impossible sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "hostile/peer_case.h"
#include "store/folder_budget.h"
#include "store/tree_path.h"
#include "support/wait_until.h"
#include "wire/limits.h"

namespace nubix::testing {
namespace {

// Answers requests for the offered files with their chunks.
void serveOffered(HostileRoom&, Link& l, const Message& m) {
  if (m.Type != "request") return;
  for (const auto& f : offered()) {
    if (f.entry.ID == m.FileID)
      (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, HostileRoom::ChunkOf(f, m.Offset)));
  }
}

// Offers files under these names and serves them correctly.
HostileCase named(std::string name, std::vector<std::pair<std::string, std::string>> storedAs) {
  std::vector<std::string> announced;
  for (const auto& [a, s] : storedAs) announced.push_back(a);
  return HostileCase{
      .name = std::move(name),
      .respond = serveOffered,
      .attack = sendOffered,
      .check =
          [storedAs](HostileRoom& r) {
            for (size_t i = 0; i < storedAs.size(); ++i) {
              const auto& [announcedName, stored] = storedAs[i];
              const OfferedFile& f = offered()[i];
              if (stored.empty()) continue;
              auto path = r.ReceiverOut() / stored;
              // The receiver has it whole once its last chunk is in.
              WaitUntil([&] { return HostileRoom::Content(path) == f.content; }, 10s, 10ms);
              EXPECT_EQ(HostileRoom::Content(path), f.content) << announcedName << " stored as " << stored;
            }
          },
      .prepare =
          [storedAs](HostileRoom& r) {
            offered().clear();
            unsigned seed = 500;
            for (const auto& [a, s] : storedAs) offered().push_back(r.Offer(a, MiB + 17, seed++));
          },
  };
}

// Offers entries that must not be learned at all.
HostileCase refusedEntries(std::string name, std::vector<FileManifestEntry> entries,
                           std::vector<std::string> allowed = {}) {
  return HostileCase{
      .name = std::move(name),
      .attack =
          [entries](HostileRoom&, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
            for (const auto& e : entries) {
              // The chunk before the end saturates at the lowest size.
              std::int64_t beforeEnd = e.Size < kMin + MiB ? kMin : e.Size - MiB;
              for (std::int64_t o : {std::int64_t{0}, beforeEnd, e.Size / MiB * MiB, kMax / MiB * MiB})
                (void)l.Send(HostileRoom::Have(e.ID, o));
            }
          },
      .check =
          [allowed](HostileRoom& r) {
            std::vector<std::string> want{"honest.bin", "small.txt"};
            want.insert(want.end(), allowed.begin(), allowed.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(r.ReceivedNames(), want);
          },
  };
}

std::string pid() { return std::to_string(getpid()); }

// A file outside the output folders, among the test's own copies.
fs::path victim(HostileRoom& r) { return r.SeederDir().parent_path() / "pristine" / "victim.bin"; }

}  // namespace

std::vector<HostileCase> NameRows() {
  std::vector<HostileCase> all;

  // ---- names ----
  all.push_back(named(
      "TraversalNamesLandInsideTheOutputFolder",
      {{"../escape-up.bin", "escape-up.bin"},
       {"sub/../../escape-deep.bin", "escape-deep.bin"},
       {"../../../../../../../../tmp/nubix-hostile-" + pid() + ".bin", "nubix-hostile-" + pid() + ".bin"},
       {"/tmp/nubix-hostile-abs-" + pid() + "/abs.bin", "abs.bin"},
       {"trailing-slash/", "trailing-slash"}}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-" + pid() + ".bin"));
    EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-abs-" + pid()));
  };
  all.push_back(
      named("BackslashesAreOrdinaryCharacters", {{"up\\..\\..\\win-escape.bin", "up\\..\\..\\win-escape.bin"},
                                                 {"..\\..\\win-escape.bin", ""},  // hidden: begins with "."
                                                 {"C:\\Windows\\evil.bin", "C:\\Windows\\evil.bin"}}));
  all.push_back(refusedEntries(
      "UnusableNamesAreNotLearned",
      {entry("", 10), entry(".", 10), entry("..", 10), entry("/", 10), entry("///", 10), entry("a/..", 10),
       entry(std::string("nul\0byte.bin", 12), 10), entry("forged\n[info]\tline.bin", 10),
       entry("\x1b[2Jclear.bin", 10), entry("tab\tname.bin", 10), entry(std::string(300, 'x') + ".bin", 10),
       entry("nubix-marked-files.txt", 10), entry("NUBIX-MARKED-FILES.TXT", 10),
       entry("sub/Nubix-Marked-Files.txt", 10), entry("nubix-marked-files.txt/", 10),
       entry("nubix-mar\u212Aed-files.txt", 10), entry("\uFF4Eubix-marked-\uFB01les.TXT", 10)}));
  // The output folder is often a home folder: hidden names are not received,
  // and the receiver says so once per name.
  all.push_back(refusedEntries("HiddenNamesAreNotReceived", {entry(".bash_profile", 10), entry("x/.ssh", 10),
                                                             entry(".config.json", MiB)}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    const std::string line =
        "not receiving \".bash_profile\": names beginning with \".\" are not received into the output "
        "folder\n";
    std::string log = r.receiver_->Stderr();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once";
  };
  // A link in the output folder under an incoming name, to a file outside of
  // the size announced, is taken for neither a download to resume nor a place
  // to write: the file is received beside it and the link's target stays.
  all.push_back(named("ALinkAtTheIncomingNameIsNotFollowed", {{"linked.bin", "linked (1).bin"}}));
  all.back().prepare = [prepare = all.back().prepare](HostileRoom& r) {
    prepare(r);
    fs::create_directories(r.ReceiverOut());
    fs::create_directories(victim(r).parent_path());
    std::ofstream(victim(r), std::ios::binary) << std::string(static_cast<size_t>(MiB + 17), '\0');
    fs::create_symlink(victim(r), r.ReceiverOut() / "linked.bin");
  };
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_TRUE(fs::is_symlink(r.ReceiverOut() / "linked.bin"));
    EXPECT_TRUE(HostileRoom::AllZero(victim(r))) << "written through the link";
    EXPECT_EQ(fs::file_size(victim(r)), static_cast<std::uintmax_t>(MiB + 17));
  };

  // Tree paths from a peer that announced them: one that climbs out, one
  // that is absolute, and one through a folder of the output folder that is
  // a link to a folder outside. None is received, each is said, and nothing
  // is made outside.
  all.push_back(HostileCase{
      .name = "TreePathsStayInsideTheOutputFolder",
      .attack =
          [](HostileRoom& r, Link& l) {
            if (&l != r.toReceiver_.get()) return;  // the seeder's folder holds no link to go through
            std::vector<FileManifestEntry> entries{entry("up.bin", 10), entry("abs.bin", 11),
                                                   entry("linked.bin", 12)};
            entries[0].Path = "../up.bin";
            entries[1].Path = "/tmp/nubix-hostile-tree-" + pid() + "/abs.bin";
            entries[2].Path = "linked/linked.bin";
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
            for (const auto& e : entries) (void)l.Send(HostileRoom::Have(e.ID, 0));
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_EQ(r.ReceivedNames(), (std::vector<std::string>{"honest.bin", "linked", "small.txt"}));
            EXPECT_FALSE(fs::exists(r.ReceiverOut().parent_path() / "up.bin"));
            EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-tree-" + pid()));
            EXPECT_FALSE(fs::exists(victim(r).parent_path() / "linked.bin")) << "made through the link";
            std::string log = r.receiver_->Stderr();
            for (const std::string line :
                 {"not receiving \"../up.bin\" from", "the path holds a \"..\" element",
                  "the path is absolute", "in/linked is a symbolic link, not a folder"})
              EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
          },
      .prepare =
          [](HostileRoom& r) {
            fs::create_directories(r.ReceiverOut());
            fs::create_directories(victim(r).parent_path());
            fs::create_directory_symlink(victim(r).parent_path(), r.ReceiverOut() / "linked");
          },
  });

  // Paths deep or spread enough to make a great many folders: 40 files of
  // 1 byte each under a path of 2,044 one-byte folders, then files three
  // folders deep each, past the folder budget. The deep ones are refused,
  // the budget holds, and each limit is said once on the link.
  all.push_back(HostileCase{
      .name = "TreePathsCannotMakeFoldersWithoutEnd",
      .attack =
          [](HostileRoom& r, Link& l) {
            if (&l != r.toReceiver_.get()) return;
            std::vector<FileManifestEntry> entries;
            for (int i = 0; i < 40; ++i) {
              entries.push_back(entry("deep-" + std::to_string(i), 1));
              std::string path = std::to_string(i % 10) + "/";
              while (path.size() < 2 * 2'044) path += "a/";
              entries.back().Path = path + entries.back().Name;
            }
            const int spread = store::MAX_RECEIVED_FOLDERS / 3 + 100;
            for (int i = 0; i < spread; ++i) {
              entries.push_back(entry("wide-" + std::to_string(i), 1));
              entries.back().Path = "w" + std::to_string(i) + "/x/y/" + entries.back().Name;
            }
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
          },
      .check =
          [](HostileRoom& r) {
            const std::string budgetLine = "folders that received tree paths may make; not receiving them";
            r.WithRoom(60s).Until([&] { return r.receiver_->Stderr().find(budgetLine) != std::string::npos; },
                                  100ms);
            std::string log = r.receiver_->Stderr();
            auto times = [&](const std::string& line) {
              int n = 0;
              for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
              return n;
            };
            EXPECT_EQ(times("paths that go down more than 64 folders; not receiving them"), 1) << log;
            EXPECT_EQ(times(budgetLine), 1) << log;
            int folders = 0, deepest = 0;
            for (auto it = fs::recursive_directory_iterator(r.ReceiverOut());
                 it != fs::recursive_directory_iterator(); ++it) {
              if (!it->is_directory()) continue;
              ++folders;
              deepest = std::max(deepest, it.depth() + 1);
            }
            EXPECT_LE(folders, store::MAX_RECEIVED_FOLDERS);
            EXPECT_GE(folders, store::MAX_RECEIVED_FOLDERS - 3) << "the row should reach the budget";
            EXPECT_LE(deepest, static_cast<int>(store::MAX_TREE_DEPTH));
          },
  });

  // ---- sizes ----
  all.push_back(
      refusedEntries("ImpossibleSizesAreNotLearned",
                     {entry("size-negative.bin", -1), entry("size-min.bin", kMin),
                      entry("size-2p62.bin", std::int64_t{1} << 62), entry("size-max.bin", kMax),
                      entry("size-over-limit.bin", wire::MAX_FILE_SIZE + 1), entry("size-zero.bin", 0)},
                     {"size-zero.bin"}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_EQ(fs::file_size(r.ReceiverOut() / "size-zero.bin"), 0u);
  };
  return all;
}

}  // namespace nubix::testing
