#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/commands.h"
#include "core/tasksel/tasksel.h"
#include "core/tasksel/workers.h"
#include "core/text_utils.h"
#include "tests/support/test_support.h"

using namespace tevra_installer::tasksel;
using tevra_test::TempDir;

namespace {

// Reads one index text; the diagnostic lines come back in `out`.
PackageTables load(const std::string& text, std::ostringstream& out) {
  TempDir dir;
  PackageTables tables;
  load_repo(dir.write("Packages", text), tables, out);
  return tables;
}

PackageTables load(const std::string& text) {
  std::ostringstream out;
  return load(text, out);
}

std::string load_error(const std::string& text) {
  try {
    load(text);
  } catch (const GeneratorError& e) {
    return e.what();
  }
  return "";
}

using Groups = std::vector<std::vector<Alternative>>;

Groups groups_of(const PackageRecord& record) {
  Groups groups;
  for (const auto& group : record.depends.value_or(std::pmr::vector<DependencyGroup>{}))
    groups.emplace_back(group.begin(), group.end());
  return groups;
}

// Test texts that the views of records may point to.
std::string_view intern(std::string text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text));
}

Alternative alt(std::string name, const char* znak = nullptr, const char* version = nullptr) {
  Alternative a{.name = intern(std::move(name))};
  if (znak)
    a.znak = znak;
  if (version)
    a.version = version;
  return a;
}

}  // namespace

TEST(LoadRepo, ReadsDependenciesAndProvides) {
  const auto tables = load(
      "Package: p\nSource: s (1.2)\nVersion: 1:2.0\nArchitecture: e2k-8c\nPriority: optional\n"
      "Installed-Size: 1234\nPre-Depends: x\nDepends: a | b (>= 2), c:any (>= 1:1.0)\n"
      "Provides: x, y (= 1:2.0)\nDescription: ignored: really\n continuation: ignored\n");
  const PackageRecord& p = *tables.repo.at("p");
  EXPECT_EQ(p.version, "1:2.0");
  EXPECT_EQ(p.source, "s (1.2)");
  EXPECT_EQ(p.priority, "optional");
  EXPECT_EQ(p.isize, "1234");
  EXPECT_EQ(groups_of(p), (Groups{
                              {alt("x")},
                              {alt("a"), alt("b", ">=", "2")},
                              {alt("c", ">=", "1:1.0")},
                          }));
  EXPECT_EQ(p.provides, (ProvidesList{{"x", ""}, {"y", "2.0"}}));
  const ProviderRecord& x = *tables.provides.at("x");
  EXPECT_EQ(x.provider, "p");
  EXPECT_EQ(x.source, "s (1.2)");
  EXPECT_EQ(x.version, std::nullopt);
  EXPECT_EQ(tables.provides.at("y")->version, "2.0");
}

TEST(LoadRepo, ValuesAreCutAtColonBlankAndNamesKeepOddBars) {
  const auto tables = load(
      "Package: p\nVersion: 1: 2\nArchitecture: all\nDepends: a|b, d (<< 3) | e\n"
      "package: lower\nPackage:nospace\nProvides: v (>= 1.0)\n");
  const PackageRecord& p = *tables.repo.at("p");
  EXPECT_EQ(p.version, "1");
  EXPECT_EQ(groups_of(p), (Groups{{alt("a|b")}, {alt("d", "<<", "3"), alt("e")}}));
  EXPECT_EQ(tables.repo.size(), 1u);
  // Provider source without a Source line is the package name.
  EXPECT_EQ(tables.provides.at("v")->source, "p");
  EXPECT_EQ(tables.provides.at("v")->version, "1.0");
}

TEST(LoadRepo, PrintsDiagnosticsAndKeepsTheFirstRecord) {
  std::ostringstream out;
  PackageTables tables;
  TempDir dir;
  load_repo(dir.write("contrib",
                      "Package: p\nVersion: 1\nArchitecture: e2k-8c\nProvides: v\n\n"
                      "Package: q\nArchitecture: amd64\nProvides: w (>= 1.0), w2 (= 2)\n"),
            tables, out);
  load_repo(dir.write("main", "Package: p\nVersion: 2\nArchitecture: all\nProvides: v (= 3)\n"),
            tables, out);
  EXPECT_EQ(out.str(),
            "странно\nbad arch\ndouble p {'version': '2', 'arch': 'all', 'provides': {'v': '3'}} "
            "{'version': '1', 'arch': 'e2k-8c', 'provides': {'v': ''}}\n");
  EXPECT_EQ(tables.repo.at("p")->version, "1");
  EXPECT_FALSE(tables.repo.contains("q"));
  EXPECT_EQ(tables.provides.at("w")->provider, "q");  // recorded before the arch test
  EXPECT_EQ(tables.provides.at("v")->version, "3");   // the later stanza's provider
}

TEST(LoadRepo, StanzaBoundaries) {
  // A line of blanks separates nothing; two empty lines are harmless.
  auto tables = load(
      "Package: a\nArchitecture: all\n  \nPackage: b\nVersion: 2\n\n\n"
      "Package: c\r\nArchitecture: all\r\n\r\nPackage: d\rArchitecture: all\n");
  EXPECT_EQ(tables.repo.size(), 3u);
  // Line ends are made line feeds also after text that is not ASCII.
  const auto after_cyrillic = load(
      "Package: e\nArchitecture: all\nDescription: \xd0\x91\xd0\x91 \xd0\x91\r\n\r\n"
      "Package: f\r\nArchitecture: all\r\n");
  EXPECT_TRUE(after_cyrillic.repo.contains("f"));
  EXPECT_EQ(tables.repo.at("b")->version, "2");
  EXPECT_TRUE(tables.repo.contains("c"));
  EXPECT_TRUE(tables.repo.contains("d"));

  // A stanza that does not begin with its name is passed over, provides and all.
  std::ostringstream out;
  const auto skipped = load(
      "Package: a\nArchitecture: all\n\nProvides: v\nPackage: b\nArchitecture: all\n\n"
      "Architecture: all\nVersion: 1\n",
      out);
  EXPECT_EQ(skipped.repo.size(), 1u);
  EXPECT_TRUE(skipped.provides.empty());
  EXPECT_NE(out.str().find("skipped stanza 2 of "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("skipped stanza 3 of "), std::string::npos) << out.str();
}

TEST(LoadRepo, FailuresEndTheRun) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Package: a\nArchitecture: all\n\n\n\nPackage: b\nArchitecture: all\n", "stanza 2 has no"},
      {"Package: a\nVersion: 1\n", "stanza 1 has no \"Architecture: \" line (entry arch)"},
      {"", "stanza 1 has no"},
      {" \n\n ", "stanza 1 has no"},
      {"Package: a\nArchitecture: all\nDepends: b (>=1.0)\n", "no version after the relation"},
      {"Package: a\nArchitecture: all\nProvides: b (=1.0)\n", "no version after the relation"},
      {"Package: a\xff\nArchitecture: all\n", "is not UTF-8"},
      // Past long runs of ASCII, after valid sequences, and cut off at the end.
      {"Package: a\nArchitecture: all\nDescription: \xd0\x91 more than thirty-two bytes \xe2\x82 "
       "x\n",
       "is not UTF-8"},
      {"Package: a\nArchitecture: all\nDescription: \xe2\x82\xac more than thirty-two bytes "
       "\xed\xa0\x80",
       "is not UTF-8"},
      {"Package: a\nArchitecture: all\nDescription: more than thirty-two bytes \xf0\x9f\x98",
       "is not UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string error = load_error(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << testing::PrintToString(c.text) << error;
  }
  PackageTables tables;
  std::ostringstream out;
  EXPECT_THROW(load_repo("/nonexistent/Packages", tables, out), GeneratorError);
}

TEST(LoadRepo, LongRunsOfTextAndAnIndexOfAMirrorsSize) {
  // A carriage return or a bad byte deep in a long run of plain text is found.
  const std::string run(150, 'x');
  const auto crlf = load("Package: a\nArchitecture: all\nDescription: " + run +
                         "\r\n\r\nPackage: b\r\nArchitecture: all\r\n");
  ASSERT_TRUE(crlf.repo.contains("b"));
  EXPECT_EQ(crlf.repo.at("b")->arch, "all");
  EXPECT_NE(load_error("Package: a\nArchitecture: all\nDescription: " + run + "\xc3x" + run + "\n")
                .find("is not UTF-8"),
            std::string::npos);

  // Tens of megabytes of tables are laid out ahead of reading; every record
  // lands whole however the reading and the laying out interleave.
  std::string index;
  const std::string description = "Description: " + std::string(300, 'd') + "\n";
  constexpr int count = 24000;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    index += "Package: p" + n + "\nVersion: " + n + "\nArchitecture: e2k-8c\nProvides: v" + n +
             " (= " + n + ")\nDepends: p" + std::to_string(i + 1) + " | q (>= " + n + "), r\n" +
             description + "\n";
  }
  ASSERT_GT(index.size(), 8u << 20);
  const auto tables = load(index);
  ASSERT_EQ(tables.repo.size(), std::size_t{count});
  ASSERT_EQ(tables.provides.size(), std::size_t{count});
  for (int i : {0, count / 2, count - 1}) {
    const std::string n = std::to_string(i);
    const PackageRecord& record = *tables.repo.at("p" + n);
    EXPECT_EQ(record.version, n);
    EXPECT_EQ(groups_of(record),
              (Groups{{alt("p" + std::to_string(i + 1)), alt("q", ">=", n.c_str())}, {alt("r")}}));
    EXPECT_EQ(tables.provides.at("v" + n)->version, n);
  }
  // Its end is checked as its start is.
  const auto crlf_at_end = load(index + "Package: z\r\nArchitecture: all\r\n");
  EXPECT_EQ(crlf_at_end.repo.at("z")->arch, "all");
  EXPECT_NE(load_error(index + "Package: z\nArchitecture: all\nDescription: \xc3x\n")
                .find("is not UTF-8"),
            std::string::npos);
}

TEST(LoadRepo, ALargeIndexIsCheckedInPartsThatKeepSequencesWhole) {
  // Stanzas enough for the text to be checked in two parts at least, and a
  // sequence of three bytes whose middle byte is the middle of the file.
  auto stanzas = [](const std::string& prefix, std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
      text += "Package: " + prefix + std::to_string(i) +
              "\nArchitecture: all\nDescription: " + std::string(300, 'd') + "\n\n";
    return text;
  };
  const std::string head = stanzas("h", 5 << 20) + "Package: mid\nArchitecture: all\nDescription: ";
  const std::size_t middle = head.size() + 1;
  std::string index = head + "\xe2\x82\xac\n\n" + stanzas("t", middle - 2048);
  const std::string pad = "Package: pad\nArchitecture: all\nDescription: ";
  index += pad + std::string(2 * middle - index.size() - pad.size(), 'x');
  ASSERT_EQ(index.size() / 2, middle);
  EXPECT_EQ(load_error(index), "");
}

namespace {

// What one reading of an index in so many parts gives: the lines printed, the
// error, and the tables in one text.
std::string read_in_parts(const std::string& text, std::size_t parts) {
  TempDir dir;
  PackageTables tables;
  std::ostringstream out;
  try {
    load_repo(dir.write("Packages", text), tables, out, parts);
  } catch (const GeneratorError& e) {
    out << "error: " << e.what() << '\n';
  }
  // The folder differs from one reading to the next.
  std::string lines = std::regex_replace(out.str(), std::regex(dir.path().string()), "");
  out.str(lines);
  out.seekp(0, std::ios::end);
  std::map<std::string_view, std::string> records;
  tables.repo.for_each([&](std::string_view name, const PackageRecord* record) {
    records.emplace(name, record_text(*record));
  });
  for (const auto& [name, record] : records)
    out << name << ' ' << record << '\n';
  std::map<std::string_view, std::string> provides;
  tables.provides.for_each([&](std::string_view name, const ProviderRecord* provider) {
    provides.emplace(name, std::string(provider->provider) + ' ' + std::string(provider->source) +
                               ' ' + std::string(provider->version.value_or("-")));
  });
  for (const auto& [name, provider] : provides)
    out << name << " by " << provider << '\n';
  return out.str();
}

// An index of so many stanzas with every kind of stanza the reader passes over
// or keeps, separated by one empty line, or two where `runs` says so.
std::string index_of(int count, bool runs) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = "p" + std::to_string(i % 17);  // read twice
    if (i % 9 == 4)
      text += "Version: " + n + "\nPackage: skipped\nArchitecture: all\nProvides: s" + n + "\n";
    else
      text += "Package: " + name + "\nVersion: " + n +
              "\nArchitecture: " + (i % 7 == 3 ? "amd64" : "all") + "\nProvides: v" +
              std::to_string(i % 5) + " (" + (i % 11 == 0 ? ">=" : "=") + " " + n +
              ")\nDepends: p" + std::to_string(i + 1) + " | q (>= " + n +
              "), r\nDescription: text\n";
    text += runs && i % 3 == 0 ? "\n\n" : "\n";
  }
  return text;
}

}  // namespace

TEST(LoadRepo, AnIndexReadInPartsGivesWhatOneReadingGives) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string index = index_of(120, false);
  // An empty stanza between two runs of line feeds; the cut for two parts lands
  // on the second line feed of the run, where no stanza ends.
  const std::string before =
      "Package: a\nArchitecture: all\nDescription: " + std::string(60, 'a') + "\n\n\n\n";
  std::string empty_stanza = before + "Package: b\nArchitecture: all\nDescription: ";
  empty_stanza += std::string(2 * (before.size() - 3) - empty_stanza.size(), 'b');
  const Case cases[] = {
      {"every kind of stanza", index},
      {"runs of two empty lines", index_of(120, true)},
      {"an empty stanza", empty_stanza},
      {"an empty stanza late", index + "\n\n" + index},
      {"a relation without a version late",
       index + "\nPackage: bad\nProvides: w (>= 1)\nArchitecture: all\nDepends: x (>=1)\n\n" +
           index},
      {"no architecture late", index + "\nPackage: bad\nProvides: w (>= 1)\n\n" + index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = read_in_parts(c.text, 1);
    for (std::size_t parts : {2, 3, 5, 8, 13})
      EXPECT_EQ(read_in_parts(c.text, parts), whole) << parts << " parts";
  }
  EXPECT_NE(read_in_parts(empty_stanza, 1).find("error: /Packages: stanza 2 has no"),
            std::string::npos);
}

// --- Version test and command runner ---------------------------------------------

TEST(Sr, BothPathsAgreeOnOrdinaryRelations) {
  struct Case {
    const char* p1;
    const char* zn;
    const char* p2;
    bool holds;
  } cases[] = {
      {"1.0", "<<", "2.0", true},      {"2.0", "<<", "2.0", false},   {"1.0", "<=", "1.0", true},
      {"1.1", "<=", "1.0", false},     {"1:1.0", "=", "1:1.0", true}, {"1.0", "=", "1.0-1", false},
      {"1.0", ">=", "1.0", true},      {"0.9", ">=", "1.0", false},   {"1:0.1", ">>", "9.9", true},
      {"1.0~rc1", ">>", "1.0", false}, {"1.0+b1", ">>", "1.0", true}, {"1'0", "=", "1'0", true},
      {"1;0", "=", "1;0", true},       {"1 0", ">>", "1 0", false},   {"1.0", "<", "2.0", true},
      {"2.0", ">", "1.0", true},
  };
  for (bool use_apt : {true, false}) {
    if (use_apt && !init_version_library())
      continue;
    for (const auto& c : cases) {
      EXPECT_EQ(sr(c.p1, c.zn, c.p2, use_apt), c.holds)
          << c.p1 << ' ' << c.zn << ' ' << c.p2 << (use_apt ? " (libapt-pkg)" : " (dpkg)");
    }
  }
}

TEST(Sr, SingleCharacterOperatorsDependOnThePath) {
  if (!init_version_library())
    GTEST_SKIP() << "built without libapt-pkg";
  // libapt-pkg: strictly lower or higher; dpkg: the obsolete "<=" and ">=".
  EXPECT_FALSE(sr("1.0", "<", "1.0", true));
  EXPECT_FALSE(sr("1.0", ">", "1.0", true));
  EXPECT_TRUE(sr("1.0", "<", "1.0", false));
  EXPECT_TRUE(sr("1.0", ">", "1.0", false));
}

TEST(Sr, DpkgGetsEachVersionAsOneUnchangedArgument) {
  tevra_test::StubBin bin;
  TempDir dir;
  const auto args = dir / "args";
  bin.add("dpkg", "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + args.string() +
                      "'; echo >> '" + args.string() + "'; [ \"$3\" = '>=' ]");
  const std::string marker = (dir / "ran").string();
  EXPECT_TRUE(sr("1'0 x", ">=", "2;touch " + marker, false));
  EXPECT_FALSE(sr("$(touch " + marker + ")", "<<", "`touch " + marker + "`", false));
  EXPECT_EQ(tevra_test::lines_of(args),
            (std::vector<std::string>{
                "--compare-versions|1'0 x|>=|2;touch " + marker + "|",
                "--compare-versions|$(touch " + marker + ")|<<|`touch " + marker + "`|"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Rcmd, GivesTheExitStatusAndTheStrippedOutput) {
  EXPECT_EQ(rcmd({"sh", "-c", "printf '  word\\n'"}), std::make_pair(true, std::string("word")));
  EXPECT_EQ(rcmd({"sh", "-c", "printf '  word\\n'; exit 1"}),
            std::make_pair(false, std::string("word")));
  EXPECT_EQ(rcmd({"sh", "-c", "kill -9 $$"}), std::make_pair(false, std::string()));
  EXPECT_EQ(rcmd({"/nonexistent/program"}), std::make_pair(false, std::string()));
  EXPECT_THROW(rcmd({"printf", "\\377"}), GeneratorError);
}

// --- Dependency closure ------------------------------------------------------------

namespace {

struct PackageSpec {
  std::string name;
  Groups depends;
  std::map<std::string, std::string> provides;
  std::optional<std::string> version = "1.0";
};

PackageTables tables_of(const std::vector<PackageSpec>& packages,
                        const std::map<std::string, ProviderRecord>& provides = {}) {
  PackageTables tables;
  for (const auto& p : packages) {
    PackageRecord record{.arch = "all"};
    if (p.version)
      record.version = tables.keep(*p.version);
    if (!p.depends.empty()) {
      auto& groups = record.depends.emplace();
      for (const auto& group : p.depends) {
        auto room = tables.allocate_alternatives(group.size());
        std::copy(group.begin(), group.end(), room.begin());
        groups.push_back(room);
      }
    }
    if (!p.provides.empty()) {
      auto& list = record.provides.emplace();
      for (const auto& [name, version] : p.provides)
        list.emplace_back(tables.keep(name), tables.keep(version));
    }
    tables.add(tables.keep(p.name), std::move(record));
  }
  for (const auto& [name, provider] : provides)
    tables.add_provider(tables.keep(name), provider);
  return tables;
}

struct Closure {
  DependsList depends;
  WhiteList white_list;

  bool resolve(const PackageTables& tables, const std::string& name) {
    return bdeps(tables, false, depends, white_list, name);
  }
  std::map<std::string_view, std::string_view> white() const { return white_list.versions(); }
};

}  // namespace

TEST(NameTable, AgreesWithAMapThroughAdditionsAndRemovals) {
  // Names added and removed in an order of no pattern: few enough for runs of
  // slots to wrap around the end of a small table often, and enough for the
  // table to grow several times.
  for (int names : {40, 3000}) {
    SCOPED_TRACE(names);
    std::vector<std::string> pool;
    for (int i = 0; i < names; ++i)
      pool.push_back("name-" + std::to_string(i));
    TablesMemory memory;
    NameTable<int> table(&memory);
    std::map<std::string_view, int> model;
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int step = 0; step < 40000; ++step) {
      const std::string_view name = pool[(next() >> 8) % pool.size()];
      if ((next() >> 8) % 3 == 0) {
        table.erase(name);
        model.erase(name);
      } else {
        const auto [value, added] = table.try_emplace(name, step);
        EXPECT_EQ(added, model.try_emplace(name, step).second);
        EXPECT_EQ(*value, model.at(name));
      }
      if (step % 97 == 0) {
        ASSERT_EQ(table.size(), model.size());
        for (const auto& name : pool) {
          const int* value = table.find(name);
          ASSERT_EQ(value != nullptr, model.contains(name)) << name << " at step " << step;
          if (value) {
            ASSERT_EQ(*value, model.at(name));
          }
        }
      }
    }
  }
}

TEST(Bdeps, UnknownNamesAndRecordsWithoutDependencies) {
  const auto tables = tables_of({{.name = "leaf", .provides = {{"v", "1"}}}},
                                {{"ghost", {.provider = "missing", .source = "missing"}}});
  Closure c;
  EXPECT_FALSE(c.resolve(tables, "nothing"));
  EXPECT_FALSE(c.resolve(tables, ""));
  EXPECT_FALSE(c.resolve(tables, "ghost"));  // provider without a record
  EXPECT_TRUE(c.depends.names().empty());
  EXPECT_TRUE(c.white().empty());
  EXPECT_TRUE(c.resolve(tables, "leaf"));
  EXPECT_TRUE(c.depends.names().empty());
  EXPECT_EQ(c.white(), (std::map<std::string_view, std::string_view>{{"v", "1"}}));
}

TEST(Bdeps, ChoosesDepthFirstAndStopsAtNamesAlreadyChosen) {
  const auto tables =
      tables_of({{.name = "a", .depends = {{alt("b")}}},
                 {.name = "b", .depends = {{alt("a")}, {alt("c")}}},
                 {.name = "c"},
                 {.name = "top", .depends = {{alt("unknown"), alt("c")}, {alt("a")}}},
                 {.name = "both", .depends = {{alt("x")}}},
                 {.name = "x"}},
                {{"both", {.provider = "nothing", .source = "nothing"}}});
  Closure cycle;
  EXPECT_TRUE(cycle.resolve(tables, "a"));
  EXPECT_EQ(cycle.depends.names(), (std::vector<std::string_view>{"b", "a", "c"}));

  Closure second;
  second.depends.push_back("c");
  EXPECT_TRUE(second.resolve(tables, "top"));
  EXPECT_EQ(second.depends.names(), (std::vector<std::string_view>{"c", "a", "b"}));

  Closure package_first;
  EXPECT_TRUE(package_first.resolve(tables, "both"));
  EXPECT_EQ(package_first.depends.names(), std::vector<std::string_view>{"x"});
}

TEST(Bdeps, VersionRelationsOnPackagesAndProvides) {
  const auto tables =
      tables_of({{.name = "old", .provides = {}, .version = "1.0"},
                 {.name = "prov", .provides = {{"old", "3.0"}}},
                 {.name = "needs-new", .depends = {{alt("old", ">=", "2.0")}}},
                 {.name = "needs-virtual", .depends = {{alt("virt", ">=", "5")}}},
                 {.name = "plain-prov"},
                 {.name = "no-version", .version = std::nullopt},
                 {.name = "needs-no-version", .depends = {{alt("no-version", ">=", "1")}}},
                 {.name = "needs-too-new", .depends = {{alt("old", ">=", "9")}}}},
                {{"old", {.provider = "prov", .source = "prov", .version = "3.0"}},
                 {"virt", {.provider = "plain-prov", .source = "plain-prov"}}});
  // The package fails the relation, the provide meets it; the candidate then
  // resolves through its package record.
  Closure c;
  EXPECT_TRUE(c.resolve(tables, "needs-new"));
  EXPECT_EQ(c.depends.names(), std::vector<std::string_view>{"old"});
  Closure v;
  EXPECT_TRUE(v.resolve(tables, "needs-virtual"));
  EXPECT_EQ(v.depends.names(), std::vector<std::string_view>{"virt"});
  Closure none;
  EXPECT_FALSE(none.resolve(tables, "needs-no-version"));
  EXPECT_FALSE(none.resolve(tables, "needs-too-new"));
  EXPECT_TRUE(none.depends.names().empty());
}

TEST(Bdeps, AFailedAttemptTakesItsChoicesBack) {
  const auto tables = tables_of({
      {.name = "one-group", .depends = {{alt("bad"), alt("good")}}},
      {.name = "bad", .depends = {{alt("bad-dep")}, {alt("missing")}}, .provides = {{"pb", ""}}},
      {.name = "bad-dep", .provides = {{"pbd", ""}}},
      {.name = "good", .depends = {{alt("good-dep")}}, .provides = {{"pg", ""}}},
      {.name = "good-dep", .provides = {{"pgd", ""}}},
      {.name = "two-groups",
       .depends = {{alt("first")}, {alt("bad"), alt("good")}},
       .provides = {{"own", ""}}},
      {.name = "first", .provides = {{"pf", ""}}},
  });
  Closure c;
  c.depends.push_back("before");
  c.white_list.merge({{"w0", ""}});
  EXPECT_TRUE(c.resolve(tables, "one-group"));
  EXPECT_EQ(c.depends.names(), (std::vector<std::string_view>{"before", "good", "good-dep"}));
  EXPECT_EQ(c.white(),
            (std::map<std::string_view, std::string_view>{{"w0", ""}, {"pg", ""}, {"pgd", ""}}));

  // The failed attempt of the second group also drops what the first group's
  // choice merged, while its name stays chosen.
  Closure t;
  EXPECT_TRUE(t.resolve(tables, "two-groups"));
  EXPECT_EQ(t.depends.names(), (std::vector<std::string_view>{"first", "good", "good-dep"}));
  EXPECT_EQ(t.white(),
            (std::map<std::string_view, std::string_view>{{"own", ""}, {"pg", ""}, {"pgd", ""}}));

  // A name the failed attempt replaced twice gets back the version it had
  // before the attempt: the changes are taken back newest first.
  const auto twice = tables_of({
      {.name = "top", .depends = {{alt("failing"), alt("good")}}},
      {.name = "failing", .depends = {{alt("v2")}, {alt("v3")}, {alt("missing")}}},
      {.name = "v2", .provides = {{"v", "2"}}},
      {.name = "v3", .provides = {{"v", "3"}}},
      {.name = "good"},
  });
  Closure r;
  r.white_list.merge({{"v", "1"}});
  EXPECT_TRUE(r.resolve(twice, "top"));
  EXPECT_EQ(r.white(), (std::map<std::string_view, std::string_view>{{"v", "1"}}));
}

TEST(Bdeps, DeepChainsDoNotExhaustTheStack) {
  std::vector<PackageSpec> chain;
  const int length = 200000;
  for (int i = 0; i < length; ++i) {
    PackageSpec p{.name = "p" + std::to_string(i)};
    if (i + 1 < length)
      p.depends = {{alt("p" + std::to_string(i + 1))}};
    chain.push_back(std::move(p));
  }
  const auto tables = tables_of(chain);
  Closure c;
  EXPECT_TRUE(c.resolve(tables, "p0"));
  EXPECT_EQ(c.depends.size(), static_cast<std::size_t>(length - 1));
  EXPECT_EQ(c.depends.names().back(), "p" + std::to_string(length - 1));
}

// Forty levels of two alternatives over a name that is missing: 2^41 ways
// down, each failing at the bottom. A failure is remembered, so each name is
// tried a bounded number of times; the count of tries stays linear in the
// index. The shallower index comes first: the old exponential search ended
// there, with a count far above the bound.
TEST(Bdeps, AlternativesOverAFailureAreTriedLinearly) {
  for (int levels : {16, 40}) {
    std::string index = "Package: top\nArchitecture: all\nDepends: a1 | b1\n";
    for (int level = 1; level <= levels + 1; ++level) {
      const std::string below =
          level <= levels ? "a" + std::to_string(level + 1) + " | b" + std::to_string(level + 1)
                          : std::string("missing");
      for (const char* side : {"a", "b"}) {
        index += "\nPackage: " + std::string(side) + std::to_string(level) +
                 "\nVersion: 1\nArchitecture: all\nDepends: " + below + "\n";
      }
    }
    const auto tables = load(index);
    Closure c;
    EXPECT_FALSE(c.resolve(tables, "top")) << levels;
    EXPECT_TRUE(c.depends.names().empty()) << levels;
    ASSERT_LE(c.depends.attempts(), 4 * tables.repo.size()) << levels;
  }
}

// A name that failed is tried again once a provide chosen since meets what it
// lacked.
TEST(Bdeps, AFailedNameIsTriedAgainWhenTheStateMeetsIt) {
  const auto tables = tables_of({
      {.name = "top", .depends = {{alt("needs-v"), alt("gives-v")}, {alt("needs-v")}}},
      {.name = "needs-v", .depends = {{alt("v")}}},
      {.name = "gives-v", .provides = {{"v", "2"}}},
  });
  Closure c;
  EXPECT_TRUE(c.resolve(tables, "top"));
  EXPECT_EQ(c.depends.names(), (std::vector<std::string_view>{"gives-v", "needs-v"}));
}

namespace {

// One stanza of a test index, its relations as an index writes them; no
// Version line for an empty version.
struct Stanza {
  std::string name;
  std::string depends;
  std::string provides;
  std::string version = "1";
};

std::string index_text(const std::vector<Stanza>& stanzas) {
  std::string text;
  for (const auto& s : stanzas) {
    text += "Package: " + s.name + "\n";
    if (!s.version.empty())
      text += "Version: " + s.version + "\n";
    text += "Architecture: all\n";
    if (!s.depends.empty())
      text += "Depends: " + s.depends + "\n";
    if (!s.provides.empty())
      text += "Provides: " + s.provides + "\n";
    text += "\n";
  }
  return text;
}

std::vector<std::string> split_names(const std::string& text, char separator) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string name; std::getline(in, name, separator);)
    names.push_back(tevra_installer::strip(name));
  return names;
}

// "name (op version)" or "name"; op and version empty without a relation.
struct Relation {
  std::string name;
  std::string op;
  std::string version;
};

Relation relation_of(const std::string& item) {
  const auto open = item.find(" (");
  if (open == std::string::npos)
    return {.name = item};
  std::istringstream inner(item.substr(open + 2, item.find(')') - open - 2));
  Relation relation{.name = item.substr(0, open)};
  inner >> relation.op >> relation.version;
  return relation;
}

// The closure as the plain depth-first search finds it, trying every way again
// wherever it leads: slow, but with nothing remembered that could go stale.
// A budget of resolutions ends a search that would take too long, without a
// result.
class PlainSearch {
 public:
  explicit PlainSearch(const std::vector<Stanza>& stanzas, bool use_apt = false)
      : use_apt_(use_apt) {
    for (const auto& s : stanzas) {
      repo_.try_emplace(s.name, &s);
      for (const auto& item : split_names(s.provides, ',')) {
        if (const Relation provided = relation_of(item); !provided.name.empty())
          provider_[provided.name] = {s.name, provided.version};
      }
    }
  }

  bool resolve(const std::string& name) {
    if (budget == 0) {
      exhausted = true;
      return false;
    }
    --budget;
    const Stanza* s = find(name);
    if (!s)
      return false;
    for (const auto& item : split_names(s->provides, ',')) {
      if (const Relation provided = relation_of(item); !provided.name.empty())
        white[provided.name] = provided.version;
    }
    const std::map<std::string, std::string> snapshot = white;
    for (const auto& group : split_names(s->depends, ','))
      if (!group.empty() && !meet(split_names(group, '|'), snapshot))
        return false;
    return true;
  }

  std::vector<std::string> chosen;
  // Virtual package -> version.
  std::map<std::string, std::string> white;
  std::size_t budget = static_cast<std::size_t>(-1);
  bool exhausted = false;

 private:
  struct Provider {
    std::string name;
    std::string version;
  };

  const Stanza* find(const std::string& name) const {
    if (const auto record = repo_.find(name); record != repo_.end())
      return record->second;
    const auto provider = provider_.find(name);
    if (provider == provider_.end())
      return nullptr;
    const auto record = repo_.find(provider->second.name);
    return record == repo_.end() ? nullptr : record->second;
  }

  bool holds(const std::string& version, const Relation& alt) const {
    return !version.empty() && sr(version, alt.op, alt.version, use_apt_);
  }

  bool is_candidate(const Relation& alt) const {
    if (const auto record = repo_.find(alt.name); record != repo_.end()) {
      if (alt.version.empty() || holds(record->second->version, alt))
        return true;
    }
    const auto provider = provider_.find(alt.name);
    if (provider == provider_.end())
      return false;
    return alt.version.empty() || provider->second.version.empty() ||
           holds(provider->second.version, alt);
  }

  bool meet(const std::vector<std::string>& alternatives,
            const std::map<std::string, std::string>& snapshot) {
    std::vector<std::string> candidates;
    for (const auto& item : alternatives) {
      const Relation alt = relation_of(item);
      if (std::ranges::count(chosen, alt.name) || white.contains(alt.name))
        return true;
      if (is_candidate(alt))
        candidates.push_back(alt.name);
    }
    for (const auto& name : candidates) {
      const std::size_t mark = chosen.size();
      chosen.push_back(name);
      if (resolve(name))
        return true;
      chosen.resize(mark);
      white = snapshot;
    }
    return false;
  }

  bool use_apt_;
  std::map<std::string, const Stanza*> repo_;
  std::map<std::string, Provider> provider_;
};

// The result, the names chosen and the virtual packages met, with their
// versions.
template <typename Names, typename White>
std::string closure_text(bool result, const Names& chosen, const White& white) {
  std::string text = result ? "met:" : "unmet:";
  for (const auto& name : chosen)
    text += " " + std::string(name);
  text += " / provided:";
  for (const auto& [name, version] : white)
    text += " " + std::string(name) + (version.empty() ? "" : "=" + std::string(version));
  return text;
}

// The closure after each name in turn, the names resolved one after another
// into the same lists, as the generator resolves the packages of its tasks.
std::vector<std::string> generator_closures(const PackageTables& tables,
                                            const std::vector<std::string>& names,
                                            bool use_apt = false) {
  DependsList depends;
  WhiteList white_list;
  std::vector<std::string> closures;
  for (const auto& name : names) {
    const bool result = bdeps(tables, use_apt, depends, white_list, name);
    closures.push_back(closure_text(result, depends.names(), white_list.versions()));
  }
  return closures;
}

std::string generator_closure(const PackageTables& tables, const std::string& name) {
  return generator_closures(tables, {name}).front();
}

// As generator_closures; nothing when the search ran out of its budget.
std::optional<std::vector<std::string>> plain_closures(
    const std::vector<Stanza>& stanzas, const std::vector<std::string>& names, bool use_apt = false,
    std::size_t budget = static_cast<std::size_t>(-1)) {
  PlainSearch search(stanzas, use_apt);
  search.budget = budget;
  std::vector<std::string> closures;
  for (const auto& name : names) {
    const bool result = search.resolve(name);
    closures.push_back(closure_text(result, search.chosen, search.white));
  }
  if (search.exhausted)
    return std::nullopt;
  return closures;
}

std::string plain_closure(const std::vector<Stanza>& stanzas, const std::string& name) {
  return plain_closures(stanzas, {name})->front();
}

// "top" needs a1 | b1 | leaf; each level's a and b need the next level's a | b
// after what `extra` adds for the package, and the last level needs a name no
// one has: every way through the levels fails, and only leaf is left.
std::vector<Stanza> levels_index(int levels,
                                 const std::function<std::string(const std::string&, int)>& extra,
                                 const std::function<std::vector<Stanza>(int)>& level_stanzas) {
  std::vector<Stanza> stanzas{{.name = "top", .depends = "a1 | b1 | leaf"}, {.name = "leaf"}};
  for (int level = 1; level <= levels; ++level) {
    const std::string next =
        level < levels ? "a" + std::to_string(level + 1) + " | b" + std::to_string(level + 1)
                       : std::string("missing");
    for (const char* side : {"a", "b"}) {
      const std::string name = side + std::to_string(level);
      stanzas.push_back({.name = name, .depends = extra(name, level) + next});
    }
    for (auto& s : level_stanzas(level))
      stanzas.push_back(std::move(s));
  }
  return stanzas;
}

// Each package depends on itself.
std::vector<Stanza> self_depending_levels(int levels) {
  return levels_index(
      levels, [](const std::string& name, int) { return name + ", "; },
      [](int) { return std::vector<Stanza>{}; });
}

// Each level's packages need a virtual package that their first choice
// provides.
std::vector<Stanza> self_provided_levels(int levels) {
  return levels_index(
      levels,
      [](const std::string&, int level) {
        return "p" + std::to_string(level) + ", v" + std::to_string(level) + ", ";
      },
      [](int level) {
        return std::vector<Stanza>{
            {.name = "p" + std::to_string(level), .provides = "v" + std::to_string(level)}};
      });
}

// Runs work in a child process and gives what it wrote, or nothing when it had
// not ended within the bound: a search that does not end then fails its test
// instead of hanging it. The child has this thread alone, so the work must not
// wait for others.
std::optional<std::string> output_within(std::chrono::seconds bound,
                                         const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    try {
      text = work();
    } catch (const std::exception& e) {
      text = std::string("error: ") + e.what();
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0)
        ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string output;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = fds[0], .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
      break;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      ended = true;
  }
  ::close(fds[0]);
  if (!ended)
    ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended)
    return std::nullopt;
  return output;
}

}  // namespace

// A failure is taken again only while every name it asked about stands as it
// stood when its attempt began. Under "a", "p" finds "x" chosen but the "w" it
// provided taken back with the failed "q", which the provides table names for
// "w": "p" fails. Under "b" nothing is chosen, and "p" gets "w" with "x". The
// levels come out as at a depth where the plain search still ends.
TEST(Bdeps, AgreesWithAPlainSearch) {
  const std::vector<Stanza> stale_failure{
      {.name = "top", .depends = "a | b"}, {.name = "a", .depends = "x, q | p"},
      {.name = "b", .depends = "p"},       {.name = "x", .provides = "w"},
      {.name = "p", .depends = "x, w"},    {.name = "q", .depends = "missing", .provides = "w"},
  };
  const std::vector<std::pair<const char*, std::vector<Stanza>>> cases{
      {"a name stops being met", stale_failure},
      {"packages depending on themselves", self_depending_levels(5)},
      {"virtual packages of the own first choice", self_provided_levels(5)},
  };
  for (const auto& [what, stanzas] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(generator_closure(load(index_text(stanzas)), "top"), plain_closure(stanzas, "top"));
  }
  EXPECT_EQ(plain_closure(stale_failure, "top"), "met: b p x / provided: w");
}

namespace {

// A random mirror: some dozens of packages, a few without a version, that
// depend on each other, on themselves, on virtual packages and on a name no
// one has, through alternatives with and without version relations, and that
// provide virtual packages and package names, with and without a version;
// and the names resolved in it, one after another. It takes packages of up to
// seven groups and many names resolved for a remembered failure to be asked
// about again under other answers: in mirrors of a handful of packages that
// hardly ever happens. Its names begin with "m<seed>-", so that many mirrors
// share one index without meeting.
class RandomMirror {
 public:
  explicit RandomMirror(std::uint32_t seed)
      : random_(seed), prefix_("m" + std::to_string(seed) + "-") {
    const std::size_t packages = 40 + pick(40);
    for (std::size_t i = 0; i < packages; ++i)
      names_.push_back(prefix_ + "p" + std::to_string(i));
    for (const char* other : {"v0", "v1", "v2", "v3", "gone"})
      wanted_.push_back(prefix_ + other);
    wanted_.insert(wanted_.end(), names_.begin(), names_.end());
    for (const auto& name : names_)
      stanzas.push_back(stanza(name));
    for (int i = 0; i < 16; ++i)
      queries.push_back(wanted_[pick(wanted_.size())]);
  }

  std::vector<Stanza> stanzas;
  // Names resolved one after another.
  std::vector<std::string> queries;

 private:
  std::size_t pick(std::size_t n) { return random_() % n; }
  std::string version() { return versions_[pick(versions_.size())]; }

  Stanza stanza(const std::string& name) {
    Stanza s{.name = name, .version = pick(8) == 0 ? "" : version()};
    std::vector<std::string> groups(pick(8));
    for (auto& group : groups) {
      std::vector<std::string> alternatives(1 + pick(3));
      for (auto& alt : alternatives) {
        alt = wanted_[pick(wanted_.size())];
        if (pick(3) == 0)
          alt += " (" + std::string(relations_[pick(relations_.size())]) + " " + version() + ")";
      }
      group = tevra_installer::join(alternatives, " | ");
    }
    s.depends = tevra_installer::join(groups, ", ");
    std::vector<std::string> provides(pick(3));
    for (auto& provided : provides) {
      provided =
          pick(3) == 0 ? names_[pick(names_.size())] : prefix_ + "v" + std::to_string(pick(4));
      if (pick(2) == 0)
        provided += " (= " + version() + ")";
    }
    s.provides = tevra_installer::join(provides, ", ");
    return s;
  }

  std::mt19937 random_;
  std::string prefix_;
  std::vector<std::string> names_;
  std::vector<std::string> wanted_;
  const std::vector<std::string> versions_{"1", "2", "2.5", "3"};
  const std::vector<const char*> relations_{">=", "<=", "=", ">>", "<<"};
};

}  // namespace

// What the generator keeps between attempts must never change the closure:
// on random mirrors it is the one of the plain search, after each of the
// names resolved into the same lists. A mirror whose plain search runs too
// long is passed over. The mirrors are read in batches, one index each.
TEST(Bdeps, AgreesWithAPlainSearchOnRandomMirrors) {
  if (!init_version_library())
    GTEST_SKIP() << "built without libapt-pkg: through dpkg, a program for each version "
                    "test, the plain searches take too long";
  const std::uint32_t mirrors = 300;
  const std::uint32_t batch = 100;
  std::uint32_t compared = 0;
  for (std::uint32_t first = 1; first <= mirrors; first += batch) {
    std::vector<RandomMirror> batch_mirrors;
    std::vector<Stanza> all;
    for (std::uint32_t seed = first; seed < first + batch; ++seed) {
      const auto& mirror = batch_mirrors.emplace_back(seed);
      all.insert(all.end(), mirror.stanzas.begin(), mirror.stanzas.end());
    }
    const auto tables = load(index_text(all));
    for (const auto& mirror : batch_mirrors) {
      const auto plain = plain_closures(mirror.stanzas, mirror.queries, true, 20000);
      if (!plain)
        continue;
      ++compared;
      ASSERT_EQ(generator_closures(tables, mirror.queries, true), *plain)
          << "names " << tevra_installer::join(mirror.queries, " ") << ", mirror:\n"
          << index_text(mirror.stanzas);
    }
  }
  EXPECT_GE(compared, mirrors * 9 / 10);
}

// Forty levels of two ways each: the search ends only if the failures it
// remembers are taken again. Those of a package whose attempt asks about
// itself, or about what its own choices provide, must not count those answers
// against a later attempt.
TEST(Bdeps, FailuresAskingAboutTheirOwnChoicesAreTakenAgain) {
  const std::vector<std::pair<const char*, std::vector<Stanza>>> cases{
      {"packages depending on themselves", self_depending_levels(40)},
      {"virtual packages of the own first choice", self_provided_levels(40)},
  };
  for (const auto& [what, stanzas] : cases) {
    SCOPED_TRACE(what);
    // Read here: the reader's threads do not pass into the child.
    const auto tables = load(index_text(stanzas));
    const auto closure =
        output_within(std::chrono::seconds(60), [&] { return generator_closure(tables, "top"); });
    EXPECT_EQ(closure.value_or("did not end"), "met: leaf / provided:");
  }
}

// --- The generator run ----------------------------------------------------------------

namespace {

const char* const contrib_index = R"(Package: base-files
Version: 12
Architecture: e2k-8c

Package: dup
Version: 1
Architecture: all
)";

const char* const main_index = R"(Package: bash
Version: 5.2-1
Architecture: e2k-8c
Pre-Depends: libc6 (>= 2.36)
Depends: base-files (>= 12)

Package: libc6
Version: 2.36-9
Architecture: e2k-8c
Provides: libc-bin (= 2.36)

Package: qim-desktop
Version: 1.0
Architecture: all
Depends: bash, x-server | xserver-dummy, libc-bin (>= 2.30)

Package: xorg-server
Version: 2:21.1
Architecture: e2k-8c
Provides: x-server

Package: amd64-only
Architecture: amd64
Provides: phantom

Package: dup
Version: 2
Architecture: all

Package: broken
Version: 1
Architecture: all
Depends: missing-lib

Package: media-player
Version: 3
Architecture: all
Depends: libc6 (>= 3.0) | libc6 (<< 3.0)

Package: net-tools
Version: 2
Architecture: all
Depends: bash
)";

const char* const non_free_index = "Package: firmware\nVersion: 1\nArchitecture: all\n";

const char* const description = R"(
Task: Qim
Description: Qim desktop
 Graphical desktop environment
 with extras
Packages: qim-desktop
Test-new-install: show show

Task: Base
Description: Базовая система - Основные пакеты «системы»
Packages: bash base-files broken
Test-new-install: install install

Task: Features
Description: Features - Extra features
Packages: net-tools firmware
Test-new-install: mark mark


Task: Qim-all-network
Description: Network - All network tools - dropped part
Packages: net-tools  phantom
Test-new-install: install show

Task: Multimedia
Description: Media-players - Sound and video
Packages: media-player
Test-new-install: Install Show

Task: hidden
Description: Hidden - folded names
Packages: firmware
 broken
Test-new-install: show show

Task: docs
Description: Documentation - Texts only
Test-new-install: install install

Task: games
Description: Games - Old games
Packages: firmware
Test-new-install: install install

Task: empty
Description: Empty - Nothing it lists can be installed
Packages: broken
Test-new-install: mark mark

Task: games
Description: Games - New games
Packages:

)";

const char* const golden_task_list = R"(Base:
  Description: "\u0411\u0430\u0437\u043E\u0432\u0430\u044F \u0441\u0438\u0441\u0442\u0435\u043C\u0430"
  Enable: 'yes'
  LongDescription: "\u041E\u0441\u043D\u043E\u0432\u043D\u044B\u0435 \u043F\u0430\u043A\u0435\u0442\u044B \xAB\u0441\u0438\u0441\u0442\u0435\u043C\u044B\xBB"
  Mark: 'yes'
  Packages:
  - bash
  - base-files
  Show: 'no'
Features:
  Description: Features
  Enable: 'yes'
  LongDescription: Extra features
  Mark: 'yes'
  Packages:
  - net-tools
  - firmware
  Show: 'yes'
Multimedia:
  Description: Media
  LongDescription: players
  Packages:
  - media-player
Qim:
  Description: Qim desktop
  Enable: 'yes'
  LongDescription: Graphical desktop environment
  Mark: 'yes'
  Packages:
  - qim-desktop
  Show: 'yes'
Qim-all-network:
  Description: Network
  Enable: 'no'
  LongDescription: All network tools
  Mark: 'yes'
  Packages:
  - net-tools
  Show: 'yes'
docs:
  Description: Documentation
  LongDescription: Texts only
empty:
  Description: Empty
  Enable: 'yes'
  LongDescription: Nothing it lists can be installed
  Mark: 'yes'
  Packages: []
  Show: 'yes'
games:
  Description: Games
  LongDescription: New games
hidden:
  Description: Hidden
  Enable: 'yes'
  LongDescription: folded names
  Mark: 'yes'
  Packages:
  - firmware
  Show: 'yes'
)";

const char* const expected_output =
    "bad arch\n"
    "double dup {'version': '2', 'arch': 'all'} {'version': '1', 'arch': 'all'}\n"
    "['libc6', 'base-files', 'bash', 'x-server']\n";

// A working folder with the description and a mirror holding the indexes.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto files = repo_files(mirror());
    dir_.write(files[0].lexically_relative(dir_.path()).string(), contrib_index);
    dir_.write(files[1].lexically_relative(dir_.path()).string(), main_index);
    dir_.write(files[2].lexically_relative(dir_.path()).string(), non_free_index);
    dir_.write("work/debian-tasks.desc", description);
  }

  std::filesystem::path mirror() const { return dir_ / "mirror/repo/tevra"; }
  std::filesystem::path work() const { return dir_ / "work"; }
  std::filesystem::path task_list() const { return work() / "tasks.yaml"; }

  // Runs the generator; the error message, or "" after a successful run.
  std::string run(std::optional<bool> use_apt = std::nullopt) {
    out_.str("");
    try {
      run_generator({.repo_dir = mirror(), .work_dir = work(), .use_apt = use_apt}, out_);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::ostringstream out_;
};

}  // namespace

TEST_F(GeneratorTest, WritesTheTaskListAndPrintsTheClosure) {
  for (std::optional<bool> use_apt : {std::optional<bool>(), std::optional<bool>(false)}) {
    SCOPED_TRACE(use_apt ? "dpkg" : "default");
    ASSERT_EQ(run(use_apt), "");
    EXPECT_EQ(tevra_test::read_text(task_list()), golden_task_list);
    EXPECT_EQ(out_.str(), expected_output);
    EXPECT_EQ(work_files(), (std::vector<std::string>{"debian-tasks.desc", "tasks.yaml"}));
  }
  // A YAML reader gets the texts back as they were written in the description.
  const YAML::Node list = YAML::LoadFile(task_list().string());
  EXPECT_EQ(list["Base"]["Description"].as<std::string>(), "Базовая система");
  EXPECT_EQ(list["Base"]["LongDescription"].as<std::string>(), "Основные пакеты «системы»");
  EXPECT_EQ(list["Base"]["Show"].as<std::string>(), "no");
  EXPECT_EQ(list["Base"]["Show"].Tag(), "!");
}

TEST_F(GeneratorTest, FailuresLeaveTheTaskListAsItWas) {
  struct Case {
    const char* name;
    std::string description;
    const char* error;
  } cases[] = {
      {"packages without Test-new-install", "Task: a\nDescription: A - a\nPackages: bash\n",
       "has no Test-new-install"},
      {"a selected task's packages without Test-new-install",
       "Task: Base\nDescription: B - b\nPackages: bash net-tools\n", "has no Test-new-install"},
      {"three empty lines", "Task: a\nDescription: A - a\n\n\n\nTask: b\nDescription: B - b\n",
       "is not a mapping"},
      {"no Task", "Description: A - a\n", "has no Task"},
      {"no Description", "Task: a\n", "has no Description"},
      {"description without hyphen", "Task: a\nDescription: A\n", "holding \"-\""},
      {"description that is no text", "Task: a\nDescription: yes\n", "holding \"-\""},
      {"packages as a sequence", "Task: a\nDescription: A - a\nPackages:\n bash\n",
       "Packages must be a text"},
      {"colon in a continuation line", "Task: a\nDescription: A - a\n more: text\n",
       "Task stanza 1"},
      {"a stanza's fault before a later one's parse error",
       "Description: A - a\n\nTask: b\nDescription: B - b\n more: text\n", "stanza 1 has no Task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("work/debian-tasks.desc", c.description);
    dir_.write("work/tasks.yaml", "old\n");
    EXPECT_NE(run().find(c.error), std::string::npos) << run();
    EXPECT_EQ(tevra_test::read_text(task_list()), "old\n");
    EXPECT_EQ(work_files(), (std::vector<std::string>{"debian-tasks.desc", "tasks.yaml"}));
  }

  std::filesystem::remove(repo_files(mirror())[2]);
  EXPECT_NE(run().find("Cannot read"), std::string::npos);
  EXPECT_EQ(tevra_test::read_text(task_list()), "old\n");
}

TEST_F(GeneratorTest, ALineOfBlanksJoinsTwoStanzasAndTheLaterValuesWin) {
  dir_.write("work/debian-tasks.desc",
             "Task: first\nDescription: First - one\nPackages: bash\nTest-new-install: mark mark\n"
             " \nTask: second\nDescription: Second - two\nTest-new-install: install show\n");
  EXPECT_EQ(run(), "Task Base has no packages to resolve");
  EXPECT_EQ(tevra_test::read_text(task_list()),
            "second:\n  Description: Second\n  Enable: 'no'\n  LongDescription: two\n"
            "  Mark: 'yes'\n  Packages:\n  - bash\n  Show: 'yes'\n");
}

TEST_F(GeneratorTest, AMissingSelectedTaskFailsAfterTheTaskListIsWritten) {
  dir_.write("work/debian-tasks.desc", "Task: Base\nDescription: Base - b\n");
  EXPECT_EQ(run(), "Task Base has no packages to resolve");
  EXPECT_EQ(tevra_test::read_text(task_list()),
            "Base:\n  Description: Base\n  LongDescription: b\n");
  EXPECT_EQ(out_.str().find('['), std::string::npos);
  EXPECT_EQ(work_files(), (std::vector<std::string>{"debian-tasks.desc", "tasks.yaml"}));
}

// The list is written beside its place first; when it cannot take its place,
// nothing of it stays.
TEST_F(GeneratorTest, AListThatCannotTakeItsPlaceLeavesNothingBehind) {
  std::filesystem::create_directories(task_list() / "in-the-way");
  EXPECT_NE(run().find("Cannot write"), std::string::npos);
  EXPECT_EQ(work_files(), (std::vector<std::string>{"debian-tasks.desc", "tasks.yaml"}));
  EXPECT_TRUE(std::filesystem::is_directory(task_list() / "in-the-way"));
}

TEST_F(GeneratorTest, TheClosureTakesATaskFromItsLastStanza) {
  // The closure of the selected tasks is resolved while later stanzas are:
  // Base named again at the end has the packages resolved.
  dir_.write("work/debian-tasks.desc",
             std::string(description) +
                 "\nTask: Base\nDescription: Base - again\n"
                 "Packages: x-server\nTest-new-install: install install\n");
  ASSERT_EQ(run(), "");
  EXPECT_EQ(out_.str().substr(out_.str().rfind('[')), "['bash', 'libc6', 'base-files']\n");
}

TEST_F(GeneratorTest, TheClosureIsPrintedAsAListOfQuotedNames) {
  dir_.write(repo_files(mirror())[1].lexically_relative(dir_.path()).string(),
             "Package: odd\nArchitecture: all\n"
             "Depends: it's, back\\slash, say\"hi\", both'\"\n\n"
             "Package: it's\nArchitecture: all\n\nPackage: back\\slash\nArchitecture: all\n\n"
             "Package: say\"hi\"\nArchitecture: all\n\nPackage: both'\"\nArchitecture: all\n");
  std::string tasks;
  for (auto task : selected_tasks)
    tasks += "Task: " + std::string(task) + "\nDescription: " + std::string(task) +
             " - t\nPackages: odd\nTest-new-install: install install\n\n";
  dir_.write("work/debian-tasks.desc", tasks);
  ASSERT_EQ(run(), "");
  EXPECT_EQ(out_.str(), R"(["it's", 'back\\slash', 'say"hi"', 'both\'"'])"
                        "\n");
}

TEST_F(GeneratorTest, TheProgramTakesTheMirrorForTestsOnly) {
  using tevra_installer::run_command;
  const tevra_installer::RunOptions options{
      .spargs = tevra_installer::StartSettings{.cwd = work().string()},
      .redirect_stderr = false,
      .enable_logging = false,
      .expect_success = false};
  auto result = run_command({TASKSEL_PROGRAM, "--mirror", mirror().string()}, options);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.stdout.back(), "['libc6', 'base-files', 'bash', 'x-server']");
  EXPECT_EQ(tevra_test::read_text(task_list()), golden_task_list);

  tevra_test::ScopedEnv env("TEVRA_TASKSEL_MIRROR", (dir_ / "nowhere").string());
  result = run_command({TASKSEL_PROGRAM}, options);
  EXPECT_EQ(result.code, 1);
  ASSERT_EQ(result.stderr.size(), 1u);
  EXPECT_NE(result.stderr[0].find("Cannot read"), std::string::npos);

  result = run_command({TASKSEL_PROGRAM, "--help"}, options);
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(tevra_installer::join(result.stdout, "\n").find("for tests only"), std::string::npos);
}

TEST(TaskListYaml, TaskNamesOfAnyLengthReadBack) {
  TaskTable tasks;
  for (std::size_t length : {1022, 1023, 1024, 1100})
    tasks[std::string(length, 'a')] = {.description = std::to_string(length)};
  // Written escaped, six characters each.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i)
    cyrillic += "ж";
  tasks[cyrillic] = {.description = "cyrillic"};

  const YAML::Node list = YAML::Load(task_list_yaml(tasks));
  ASSERT_EQ(list.size(), tasks.size());
  for (const auto& [name, entry] : tasks)
    EXPECT_EQ(list[name]["Description"].as<std::string>(), entry.description);
}

namespace {

// The plain scalars a YAML 1.1 reader resolves to something other than text,
// written as the regular expression of that schema: the reference the scans
// are compared with on short values.
bool schema_says_not_text(const std::string& s) {
  static const std::regex non_text(
      "~|null|Null|NULL|"
      "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|"
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
      "[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+|"
      "[-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9_]+([eE][-+][0-9]+)?|"
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|"
      "[0-9]{4}-[0-9]{2}-[0-9]{2}|"
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?|"
      "<<|=");
  return std::regex_match(s, non_text);
}

}  // namespace

TEST(PlainScalar, TellsTextFromOtherValuesAsTheSchemaDoes) {
  // Every value of up to four characters from the characters the forms use.
  const std::string alphabet = "015789_:.-+eEbxT Z";
  std::vector<std::string> values{""};
  for (std::size_t length = 1, first = 0; length <= 4; ++length) {
    const std::size_t last = values.size();
    for (std::size_t i = first; i < last; ++i)
      for (char c : alphabet)
        values.push_back(values[i] + c);
    first = last;
  }
  for (const char* value : {"2001-12-14",
                            "2001-12-1",
                            "2001-1-14t21:59:43.10-05",
                            "2001-12-14 21:59:43.10 -5:30",
                            "2001-12-14 21:59:43.10 ",
                            "2001-12-14\t21:59:43Z",
                            "2001-12-14T21:59:43.Z",
                            "190:20:30",
                            "190:20:30.15",
                            "-1_000.5e+3",
                            "1:60",
                            "1:6",
                            "+.inf",
                            ".NaN",
                            "+.nan",
                            ".5E-1",
                            "0x_fF",
                            "0b102",
                            "08",
                            "null",
                            "Null ",
                            "<<",
                            "==",
                            "yes-no",
                            "1.2.3"})
    values.emplace_back(value);
  for (const std::string& value : values)
    EXPECT_EQ(plain_scalar_is_text(value), !value.empty() && !schema_says_not_text(value))
        << "'" << value << "'";
}

TEST(PlainScalar, LongValuesAreCheckedWithoutExhaustingTheStack) {
  const std::string digits(300000, '7');
  EXPECT_FALSE(plain_scalar_is_text(digits));
  EXPECT_FALSE(plain_scalar_is_text("1" + digits + ":30"));
  EXPECT_FALSE(plain_scalar_is_text(digits + "." + digits + "e+" + digits));
  EXPECT_TRUE(plain_scalar_is_text(digits + "x"));
  EXPECT_TRUE(plain_scalar_is_text("pkg-" + digits));
}

// Work handed to the workers starts at once however much other work is still
// running, so work that waits for other work cannot wait forever.
TEST(Workers, WorkStartsWhileAllOtherWorkWaits) {
  constexpr int pieces = 24;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::atomic<int> all_met{0};
  std::vector<Alongside<void>> work;
  for (int i = 0; i < pieces; ++i) {
    work.push_back(alongside([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == pieces; }))
        ++all_met;
    }));
  }
  for (auto& piece : work)
    piece.get();
  EXPECT_EQ(all_met, pieces);
}

// What a caller gives its work stays until the work has ended, even when the
// caller never asks for the result.
TEST(Workers, AResultLetGoWaitsForItsWork) {
  std::atomic<bool> ended{false};
  {
    auto unasked = alongside([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
  // Errors stay with the result.
  auto failing = alongside([]() -> int { throw GeneratorError("broken"); });
  EXPECT_THROW(failing.get(), GeneratorError);
}
