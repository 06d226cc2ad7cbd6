// Writes the manual page or the bash completion script of nubix, made from
// its command-line tables. It runs at build time; both show the tables' own
// defaults and never ask for the looked-up ones, so no relay name is
// resolved and --relay shows the built-in host name as its default.
//
//   nubix-docgen man TEMPLATE DATE OUTPUT
//   nubix-docgen bash OUTPUT
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/app.h"
#include "cli/completion_script.h"
#include "cli/man_page.h"

namespace {

nubix::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return nubix::Fail("cannot read " + path);
  return text.str();
}

nubix::Result<void> writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return nubix::Fail("cannot write " + path);
  return {};
}

nubix::Result<void> run(int argc, char** argv) {
  std::string kind = argc > 1 ? argv[1] : "";
  nubix::cli::App app = nubix::cli::NewApp(std::cout);
  if (kind == "bash" && argc == 3) return writeFile(argv[2], nubix::cli::BashCompletionScript(app));
  if (kind == "man" && argc == 5) {
    auto manTemplate = readFile(argv[2]);
    if (!manTemplate) return tl::unexpected(manTemplate.error());
    auto page = nubix::cli::ManPage(app, *manTemplate, argv[3]);
    if (!page) return tl::unexpected(page.error());
    return writeFile(argv[4], *page);
  }
  return nubix::Fail("usage: nubix-docgen man TEMPLATE DATE OUTPUT | nubix-docgen bash OUTPUT");
}

}  // namespace

int main(int argc, char** argv) {
  if (auto r = run(argc, argv); !r) {
    std::cerr << "nubix-docgen: " << r.error().Message() << "\n";
    return 1;
  }
  return 0;
}
