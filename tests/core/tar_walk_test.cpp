#include "core/tar_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/commands.h"
#include "tests/support/test_support.h"

using namespace tevra_installer;
using tevra_test::TempDir;

namespace {

constexpr std::size_t kBlock = 512;

std::string padded(std::string data) {
  data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return data;
}

// One header block as tar writes it, with its checksum; `fields` overwrite
// bytes at their offsets before the checksum is taken.
std::string header(const std::string& name, char type, std::size_t size,
                   const std::map<std::size_t, std::string>& fields = {}) {
  std::string block(kBlock, '\0');
  const auto put = [&](std::size_t offset, const std::string& text) {
    block.replace(offset, text.size(), text);
  };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  char number[13];
  std::snprintf(number, sizeof number, "%011zo", size);
  put(124, number);
  put(136, "14000000000");
  block[156] = type;
  put(257, std::string("ustar\0"
                       "00",
                       8));
  for (const auto& [offset, text] : fields)
    put(offset, text);
  put(148, "        ");
  unsigned sum = 0;
  for (const char c : block)
    sum += static_cast<unsigned char>(c);
  std::snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string(number) + std::string("\0 ", 2));
  return block;
}

std::string file(const std::string& name, const std::string& content) {
  return header(name, '0', content.size()) + padded(content);
}

// A hard link to a target that fits a header.
std::string hard_link(const std::string& name, const std::string& target) {
  return header(name, '1', 0, {{157, target}});
}

// A pax extended header holding the records.
std::string pax(char type, const std::vector<std::string>& records) {
  std::string data;
  for (const auto& record : records)
    data += record;
  return header("PaxHeaders/x", type, data.size()) + padded(data);
}

// "<length> <keyword>=<value>\n", the length counting itself.
std::string record(const std::string& keyword, const std::string& value) {
  const std::string body = " " + keyword + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length)
    ++length;
  return std::to_string(length) + body;
}

const std::string kEnd(2 * kBlock, '\0');

// The walk's verdict: empty when it takes the stream, else its refusal.
// The stream is fed in pieces of the given size, none meaning at once.
std::string walk_verdict(const std::string& stream, std::size_t piece) {
  TarWalk walk("base.tar.gz");
  try {
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += piece)
      walk.feed(data + at, std::min(piece, stream.size() - at));
    walk.finish();
    return "";
  } catch (const TarDamage& e) {
    return e.what();
  }
}

// Whether GNU tar unpacks the stream whole from a pipe, as the installation
// runs it: tar reads a pipe otherwise than a file.
bool tar_unpacks(const std::string& stream) {
  TempDir dir;
  const std::string archive = dir.write("stream.tar", stream).string();
  std::filesystem::create_directories(dir / "target");
  return run_command({"sh", "-c", "cat \"$1\" | tar --blocking-factor=256 -xf - -C \"$2\"", "sh",
                      archive, (dir / "target").string()},
                     {.enable_logging = false, .expect_success = false})
      .is_success();
}

// An archive made by GNU tar itself from a tree the callback makes, each
// folder's entries in the order of their names.
std::string made_by_tar(const std::vector<std::string>& options,
                        const std::function<void(const std::filesystem::path&)>& make) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src");
  make(dir / "src");
  std::vector<std::string> argv{
      "tar", "--sort=name", "-C", (dir / "src").string(), "-cf", (dir / "out.tar").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.emplace_back(".");
  run_command(argv, {.enable_logging = false});
  return tevra_test::read_text(dir / "out.tar");
}

// An archive made by Python's tarfile from the tree the callback makes.
std::string made_by_python(const std::function<void(const std::filesystem::path&)>& make) {
  TempDir dir;
  std::filesystem::create_directories(dir / "src");
  make(dir / "src");
  run_command({"python3", "-c",
               "import sys, tarfile\n"
               "with tarfile.open(sys.argv[1], 'w') as archive:\n"
               "    archive.add(sys.argv[2], arcname='.')\n",
               (dir / "out.tar").string(), (dir / "src").string()},
              {.enable_logging = false});
  return tevra_test::read_text(dir / "out.tar");
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Names longer than a header holds, a link to a long target, a hard link
// that, archived with its folders in the order of their names, names the
// long one.
void long_names(const std::filesystem::path& top) {
  const std::string deep = "usr/share/" + std::string(90, 'd') + "/" + std::string(80, 'f');
  write_file(top / deep, "long\n");
  std::filesystem::create_symlink("/" + deep, top / "usr/long-link");
  std::filesystem::create_directories(top / "var");
  std::filesystem::create_hard_link(top / deep, top / "var/hard");
}

// A symbolic link to a target longer than a header holds, then a hard link
// whose short target fits its header: what named the long target is the
// symbolic link's alone.
void long_link_then_hard_link(const std::filesystem::path& top) {
  write_file(top / "etc/a-file", "file\n");
  std::filesystem::create_symlink("/usr/share/" + std::string(150, 'l'), top / "etc/b-link");
  std::filesystem::create_hard_link(top / "etc/a-file", top / "etc/c-hard");
}

// A name too long for a header's name field alone: ustar splits it into a
// prefix and a name.
void prefixed_name(const std::filesystem::path& top) {
  write_file(top / ("usr/share/" + std::string(90, 'd') + "/" + std::string(60, 'f')), "long\n");
}

// A file with ten pieces of data between holes: more than an old GNU sparse
// header's four, so its map goes on in an extension block. The last piece
// ends the file: the data tar stores ends inside a block, and not in zeros,
// and a file follows, where a walk that lost its place would find no header
// (or zeros, taken for the archive's end).
void sparse_file(const std::filesystem::path& top) {
  const auto path = top / "var/lib/sparse";
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string piece(5000, 'x');
  for (off_t i = 0; i < 10; ++i)
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), i << 20), 5000);
  ::close(fd);
  write_file(top / "var/lib/z", "after\n");
}

// A tree with a file of 100 kB, so that a cut lands inside its data.
void big_file(const std::filesystem::path& top) {
  write_file(top / "etc/hostname", "tevra\n");
  std::string data;
  for (int i = 0; data.size() < 100000; ++i)
    data += std::to_string(i * 7919) + ",";
  write_file(top / "usr/bin/program", data);
}

}  // namespace

// Every stream is fed to the walk at once and in pieces that split blocks,
// and handed to GNU tar as the installation does; they agree on what tar
// unpacks whole. The formats tar and Python's tarfile write are taken; what
// stops tar is refused with its reason.
TEST(TarWalk, AgreesWithGnuTarOnWhatItUnpacksWhole) {
  struct Case {
    std::string name;
    std::string stream;
    std::string refusal;  // empty: taken
    // tar unpacks it without failing, and refused all the same: it unpacks
    // nothing, or stops short of an end the archive lacks.
    bool tar_takes = false;
  };
  const std::string cut_source = made_by_tar({"--format=gnu"}, big_file);
  const std::string hello = file("etc/hostname", "tevra\n");
  // An old GNU sparse header of 5000 bytes whose map goes on in an extension
  // block that never comes.
  const std::string sparse_header = header(
      "var/sparse", 'S', 5000,
      {{257, std::string("ustar  \0", 8)}, {398, "00000011610"}, {482, std::string(1, '\1')}});
  const std::vector<Case> cases{
      {"GNU long names and links", made_by_tar({"--format=gnu"}, long_names), ""},
      {"pax", made_by_tar({"--format=pax"}, long_names), ""},
      {"GNU: a long link before a hard link",
       made_by_tar({"--format=gnu"}, long_link_then_hard_link), ""},
      {"pax: a long link before a hard link",
       made_by_tar({"--format=pax"}, long_link_then_hard_link), ""},
      {"ustar with a prefix", made_by_tar({"--format=ustar"}, prefixed_name), ""},
      {"old GNU sparse", made_by_tar({"--format=gnu", "--sparse"}, sparse_file), ""},
      {"pax sparse 0.0", made_by_tar({"--format=pax", "--sparse"}, sparse_file), ""},
      {"pax sparse 1.0",
       made_by_tar({"--format=pax", "--sparse", "--sparse-version=1.0"}, sparse_file), ""},
      {"Python's tarfile", made_by_python(long_names), ""},
      {"an incomplete block after the end", hello + kEnd + std::string(100, 'x'), ""},
      {"damage after the end", hello + kEnd + header("x", '0', 0).replace(0, 1, "y"), ""},
      {"hard links to files before them, as tar finds them",
       hello + header("etc/symlink", '2', 0, {{157, "nowhere"}}) +
           hard_link("etc/absolute", "/etc/hostname") + hard_link("etc/dotted", "./etc//hostname") +
           hard_link("etc/up", "usr/../etc/hostname") + hard_link("etc/to-symlink", "etc/symlink") +
           hard_link("etc/to-link", "etc/absolute") + kEnd,
       ""},
      {"a size of blanks and digits",
       header("u", '0', 0, {{124, "         12 "}}) + padded("0123456789ab") + kEnd, ""},
      {"cut at 60 %", cut_source.substr(0, cut_source.size() * 6 / 10), "is cut short"},
      {"no tar", std::string(2000, 'x'), "holds no tar archive"},
      {"shorter than a block", header("u", '0', 0).substr(0, 300), "holds no tar archive"},
      {"empty", "", "holds nothing"},
      {"only end blocks", kEnd, "holds nothing", true},
      {"no end blocks: cut at a member's start", hello,
       "stops after \"etc/hostname\" without the two zero blocks", true},
      {"cut at a member's start after its pax header", hello + pax('x', {record("path", "usr/x")}),
       "stops after \"etc/hostname\"", true},
      {"a lone zero block", hello + std::string(kBlock, '\0'), "without the two zero blocks", true},
      {"a header that came out zero", hello + std::string(kBlock, '\0') + hello + kEnd,
       "without the two zero blocks", true},
      {"a hard link to a member not in the archive", hello + hard_link("etc/b", "etc/gone") + kEnd,
       "\"etc/b\", which tar does not unpack: it is a hard link to \"etc/gone\""},
      {"a hard link to a later member", hard_link("etc/b", "etc/hostname") + hello + kEnd,
       "a hard link to \"etc/hostname\""},
      {"a hard link to a folder", header("etc/", '5', 0) + hard_link("b", "./etc") + kEnd,
       "a hard link to \"./etc\""},
      {"a hard link to a file named as a folder", hello + hard_link("b", "etc/hostname/") + kEnd,
       "a hard link to \"etc/hostname/\""},
      {"a hard link to a file named as a folder's dot",
       hello + hard_link("b", "etc/hostname/.") + kEnd, "a hard link to \"etc/hostname/.\""},
      {"a damaged checksum", hello + header("x", '0', 0).replace(0, 1, "y") + kEnd,
       "the tar header at byte 1024 is not valid"},
      {"a member cut short", header("u", '0', 2000) + std::string(1024, 'x'), "ends inside \"u\""},
      {"the last member's padding missing", header("u", '0', 5) + "hello", "ends inside \"u\""},
      {"a name with ..", file("usr/../etc/x", "x") + kEnd, "\"usr/../etc/x\", which tar"},
      {"a time that is no number", header("u", '0', 0, {{136, "0000000x000"}}) + kEnd,
       "the tar header at byte 0 is not valid"},
      {"a size of blanks", header("u", '0', 0, {{124, std::string(12, ' ')}}) + kEnd,
       "the tar header at byte 0 is not valid"},
      {"a malformed pax record", pax('x', {"99 path=abc\n"}) + hello + kEnd,
       "the tar header at byte 0 is not valid"},
      {"a pax size that is no number", pax('x', {record("size", "12x")}) + hello + kEnd,
       "the tar header at byte 0 is not valid"},
      {"a pax size past the data", pax('x', {record("size", "1024")}) + hello + hello + kEnd,
       "the tar header at byte 2560 is not valid"},
      {"a global pax size past the data", pax('g', {record("size", "1024")}) + hello + hello + kEnd,
       "the tar header at byte 2560 is not valid"},
      {"a sparse map cut short", sparse_header, "ends inside \"var/sparse\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {c.stream.size() + 1, std::size_t{1000}, std::size_t{97}}) {
      const std::string verdict = walk_verdict(c.stream, std::max<std::size_t>(piece, 1));
      if (c.refusal.empty())
        EXPECT_EQ(verdict, "") << piece;
      else
        EXPECT_THAT(verdict, ::testing::HasSubstr(c.refusal)) << piece;
    }
    EXPECT_EQ(tar_unpacks(c.stream), c.refusal.empty() || c.tar_takes);
  }
}

// A stream cut before its two end blocks is refused wherever the cut falls:
// at a member's start, which tar unpacks without a word, inside a member or
// between the end blocks. A tar that is killed leaves one cut at the end of a
// record, any block's end here. A cut after the end blocks is taken.
TEST(TarWalk, RefusesAStreamCutBeforeItsEndBlocks) {
  const std::string stream = made_by_tar({"--format=gnu"}, big_file);
  // The end blocks follow the block where the last member's data ends, in a comma.
  const std::size_t end = (stream.find_last_not_of('\0') / kBlock + 1) * kBlock + kEnd.size();
  for (std::size_t cut = 0; cut <= stream.size(); cut += kBlock)
    EXPECT_EQ(walk_verdict(stream.substr(0, cut), kBlock).empty(), cut >= end) << cut;
}

// What lands on the file system at each mount point: the files below it and
// below no deeper one, each in whole 4 KiB blocks, and a block for each
// folder; links and devices take none. A name from a GNU long-name or a pax
// header, or split over a ustar header's prefix and name, counts where it
// points; the member after it where its own name does.
TEST(TarWalk, CountsWhatLandsBelowEachMountPoint) {
  const std::string stream =
      header("./", '5', 0) + header("./boot/", '5', 0) +
      file("./boot/vmlinuz", std::string(5000, 'k')) + file("usr/bin/x", "x") +
      file("/var/lib/big", std::string(10000, 'b')) + hard_link("var/lib/link", "var/lib/big") +
      header("var/lib/symlink", '2', 0, {{157, "big"}}) + file("various/y", "y") +
      header("././@LongLink", 'L', 15) + padded("var/log/longer") + header("var/log/lo", '0', 1) +
      padded("l") + file("etc/after-long-name", "a") + pax('x', {record("path", "usr/local/z")}) +
      file("z", std::string(4097, 'z')) + file("etc/after-pax-path", "a") +
      header("p", '0', 1, {{345, "usr/local/share"}}) + padded("p") + kEnd;
  TarWalk walk("base.tar.gz");
  walk.feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  walk.finish();

  constexpr std::int64_t kB = 4096;
  EXPECT_EQ(walk.folders().on_mountpoints({"/", "/var/", "/boot", "/usr/local"}),
            (std::map<std::string, std::int64_t>{
                {"/", 5 * kB}, {"/var/", 4 * kB}, {"/boot", 3 * kB}, {"/usr/local", 3 * kB}}));
  EXPECT_EQ(walk.folders().on_mountpoints({"/var"}),
            (std::map<std::string, std::int64_t>{{"/var", 4 * kB}}));
  EXPECT_EQ(walk.folders().total(), 15 * kB);
}

// The packages installed are those dpkg's status file, the last one in the
// stream, records as installed, whatever the pieces the stream comes in:
// not those only configured, half installed or of an earlier status file.
TEST(TarWalk, TellsThePackagesDpkgRecordsAsInstalled) {
  const auto stanza = [](const std::string& name, const std::string& status,
                         const std::string& arch = "amd64") {
    return "Package: " + name + "\nStatus: " + status + "\nArchitecture: " + arch +
           "\nDescription: a package\n with a long description\n\n";
  };
  const std::string status =
      stanza("linux-image-amd64", "install ok installed") +
      stanza("grub-pc", "deinstall ok config-files") + stanza("sudo", "install ok half-installed") +
      stanza("libc6", "install ok installed") + stanza("libc6", "install ok installed", "i386");
  const std::string stream =
      file("./var/lib/dpkg/status", stanza("grub-pc", "install ok installed")) +
      file("etc/hostname", "tevra\n") + file("./var/lib/dpkg/status", status) + kEnd;
  TarWalk walk("base.tar.gz");
  for (std::size_t at = 0; at < stream.size(); at += 100) {
    walk.feed(reinterpret_cast<const unsigned char*>(stream.data()) + at,
              std::min<std::size_t>(100, stream.size() - at));
  }
  walk.finish();
  EXPECT_EQ(walk.installed_packages(), (std::set<std::string>{"libc6", "linux-image-amd64"}));
}

// The walk keeps the key files an entry of sources.list.d names: in
// usr/share/keyrings wherever they come, elsewhere only after the entry, and
// where a link kept leads; one that came before what names it is told.
TEST(TarWalk, KeepsTheKeyFilesAptsEntriesName) {
  const std::string list = "./etc/apt/sources.list.d/vendor.list";
  const auto entry = [&](const std::string& key) {
    return file(list, "deb [signed-by=" + key + "] http://deb.example/debian bookworm main\n");
  };
  const auto link = [](const std::string& name, const std::string& target) {
    return header(name, '2', 0, {{157, target}});
  };
  const struct {
    const char* key;
    std::string stream;
    bool kept;
  } cases[] = {
      {"usr/share/keyrings/v.gpg",
       file("./usr/share/keyrings/v.gpg", "key") + entry("/usr/share/keyrings/v.gpg"), true},
      {"opt/vendor/v.gpg", entry("/opt/vendor/v.gpg") + file("./opt/vendor/v.gpg", "key"), true},
      {"opt/vendor/v.gpg", file("./opt/vendor/v.gpg", "key") + entry("/opt/vendor/v.gpg"), false},
      {"opt/vendor/key.gpg",
       entry("/etc/apt/keyrings/v.gpg") + link("./etc/apt/keyrings/v.gpg", "/opt/vendor/key.gpg") +
           file("./opt/vendor/key.gpg", "key"),
       true},
      {"opt/keys/key.gpg",
       entry("/etc/apt/keyrings/key.gpg") + link("./etc/apt/keyrings", "../../opt/keys") +
           file("./opt/keys/key.gpg", "key"),
       true},
  };
  for (const auto& c : cases) {
    const std::string stream = c.stream + kEnd;
    TarWalk walk("base.tar.gz");
    walk.feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    walk.finish();
    const auto files = walk.apt_setup().files();
    EXPECT_EQ(files.contains(c.key), c.kept) << c.key;
    EXPECT_EQ(walk.apt_setup().missing().contains(c.key), !c.kept) << c.key;
  }
}

// Who owns a file of the apt set-up is what tar gives it: the names of the
// header, or of a pax header before it, and the mode of the header.
TEST(TarWalk, GivesAptsFilesTheirOwners) {
  TempDir root;
  const std::string stream =
      header("./etc/apt/trusted.gpg.d/a.gpg", '0', 3,
             {{100, "0000600"},
              {265, std::string("nobody\0", 7)},
              {297, std::string("nogroup\0", 8)}}) +
      padded("key") + pax('x', {record("uname", "root"), record("gid", "0"), record("gname", "")}) +
      header("./etc/apt/trusted.gpg.d/b.gpg", '0', 3,
             {{100, "0000640"}, {116, "0000007"}, {265, std::string("nobody\0", 7)}}) +
      padded("key") + kEnd;
  TarWalk walk("base.tar.gz");
  walk.feed(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  walk.finish();
  walk.apt_setup().write_to(root.path(), {});
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((root / "etc/apt/trusted.gpg.d/a.gpg").c_str(), &a), 0);
  ASSERT_EQ(::stat((root / "etc/apt/trusted.gpg.d/b.gpg").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 07777, 0600u);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_NE(a.st_uid, 0u);  // nobody
    EXPECT_EQ(b.st_uid, 0u);  // root, by the pax header
    EXPECT_EQ(b.st_gid, 0u);
  }
}
