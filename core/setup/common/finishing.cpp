/*
 * Holds three independent jobs for an installed target: filling a private /dev, checking that the
 * file-system table and the boot menu name the same root, and keeping the logs. The root check
 * takes the root from the table first, then reads the menu from top to bottom, remembering the
 * latest entry title so that an error can name it. The functions share no state and report failure
 * by exceptions.
 */
#include "core/setup/common/finishing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/disk/device/device_reader.h"
#include "core/file_io.h"
#include "core/logs/logger.h"
#include "core/translator.h"

namespace tevra_installer {
namespace {

namespace fs = std::filesystem;

// Splits at any run of white space, so indents and line ends vanish. A blank line gives no words,
// which is why callers look at the count before they index.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;)
    out.push_back(word);
  return out;
}

// The first field of the table's root line; none when it has no root line.
std::optional<std::string> fstab_root(const std::vector<std::string>& fstab) {
  for (const auto& line : fstab) {
    const auto fields = words(line);
    // A word is never empty, so its first character can be read once the count is known. "UUID=ab
    // / ext4" gives "UUID=ab"; the first such line wins.
    if (fields.size() >= 2 && fields[0][0] != '#' && fields[1] == "/")
      return fields[0];
  }
  return std::nullopt;
}

// The title of a menuentry line, unquoted as GRUB's script reads its first
// word: 'It'\''s' is It's.
std::string menuentry_title(std::string_view line) {
  // For a line of line ends alone, npos + 1 wraps to 0 and leaves it empty.
  line = line.substr(0, line.find_last_not_of("\r\n") + 1);
  // The line must contain "menuentry"; the caller has checked that it is the first word.
  std::size_t at = line.find("menuentry") + std::string_view("menuentry").size();
  at = std::min(line.find_first_not_of(" \t", at), line.size());
  std::string title;
  char quote = 0;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    // Inside single quotes a backslash is plain text, so this test comes before the one for
    // escapes. In 'It'\''s' the quote closes after It, the escaped quote is added outside, and a
    // new pair holds the s.
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        title += c;
    } else if (c == '\\' && at + 1 < line.size()) {
      // Stepping over the escaped character here keeps it from opening or closing a quote.
      title += line[++at];
    } else if (c == '"' || (c == '\'' && !quote)) {
      // A single quote within double quotes does not get here and is added to the title as text.
      quote = quote ? 0 : c;
    } else if (!quote && (c == ' ' || c == '\t')) {
      // The first blank outside quotes ends the title; options after it, such as --class, are not
      // part of it.
      break;
    } else {
      title += c;
    }
  }
  return title;
}

// The image of an installed kernel, /boot/vmlinuz-<version> or the link
// /vmlinuz. Other programs GRUB starts the same way (a memory tester) take no
// root file system.
bool is_kernel_image(const std::string& path) {
  // Without a slash, npos + 1 is 0 and the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  return name == "vmlinuz" || name.starts_with("vmlinuz-");
}

DeferredText entry_name(const std::string& title) {
  if (title.empty())
    return DeferredText{deferredtr("A kernel line of the boot menu")};
  return DeferredText{deferredtr("The boot menu entry \"{title}\""), {{"title", title}}};
}

// Throws unless the kernel line passes root=<root> and no other root.
void check_kernel_line(const std::vector<std::string>& fields, const std::string& root,
                       const std::string& title) {
  const std::string wanted = "root=" + root;
  for (const auto& field : fields) {
    // One differing root= is enough to refuse the line, even if the wanted one is there too. With
    // the root "UUID=ab", only the exact word "root=UUID=ab" passes.
    if (field.rfind("root=", 0) == 0 && field != wanted) {
      throw TranslatableError(
          {deferredtr("{entry} names the root file system as \"{found}\", not as {root}"),
           {{"found", field.substr(5)}, {"root", root}},
           {{"entry", entry_name(title)}}});
    }
  }
  if (std::find(fields.begin(), fields.end(), wanted) == fields.end()) {
    throw TranslatableError(
        {deferredtr("{entry} names no root file system"), {}, {{"entry", entry_name(title)}}});
  }
}

}  // namespace

void fill_private_dev(const fs::path& dev, const std::vector<std::string>& devices,
                      const std::function<void(const std::vector<std::string>&)>& run) {
  // With -a, cp copies the nodes themselves instead of reading from the devices.
  std::vector<std::string> copy{"cp",        "-a",          "/dev/null",   "/dev/zero",
                                "/dev/full", "/dev/random", "/dev/urandom"};
  copy.insert(copy.end(), devices.begin(), devices.end());
  copy.push_back(dev.string() + "/");
  run(copy);
  fs::create_symlink("/proc/self/fd", dev / "fd");
  // The numbers follow the order of the names: stdin is 0, stdout 1, stderr 2.
  int number = 0;
  for (const char* stream : {"stdin", "stdout", "stderr"})
    fs::create_symlink("/proc/self/fd/" + std::to_string(number++), dev / stream);
  fs::create_directories(dev / "disk/by-uuid");
  for (const auto& device : devices) {
    try {
      const std::string uuid = DeviceReader::get_device_uuid(device);
      // A slash would make the name a path and put the link outside by-uuid.
      if (uuid.find('/') != std::string::npos)
        continue;
      // Relative, so it holds wherever dev is mounted: from disk/by-uuid, "../../sda1" is the copy
      // of /dev/sda1. If two devices share a UUID, the first keeps the link; the second fails on
      // the existing name and is passed over.
      fs::create_symlink("../../" + fs::path(device).filename().string(),
                         dev / "disk/by-uuid" / uuid);
    } catch (const std::exception&) {
      // A disk, an extended partition or swap without a UUID has no link.
    }
  }
}

void check_root_by_uuid(const std::vector<std::string>& fstab,
                        const std::vector<std::string>& boot_menu) {
  const auto root = fstab_root(fstab);
  if (!root)
    throw TranslatableError({deferredtr("The file-system table mounts no root file system")});
  // A size of 5 is "UUID=" with nothing after it.
  if (root->rfind("UUID=", 0) != 0 || root->size() == 5) {
    throw TranslatableError(
        {deferredtr("The file-system table names the root file system as \"{root}\", not by its "
                    "UUID"),
         {{"root", *root}}});
  }
  std::string title;
  bool kernel = false;
  for (const auto& line : boot_menu) {
    const auto fields = words(line);
    if (!fields.empty() && fields[0] == "menuentry")
      title = menuentry_title(line);
    // The count is tested first because fields[1] is read next.
    if (fields.size() < 2 || (fields[0] != "linux" && fields[0] != "linuxefi") ||
        !is_kernel_image(fields[1]))
      continue;
    kernel = true;
    check_kernel_line(fields, *root, title);
  }
  // Without this, a menu with no kernel line would pass, as nothing in it was compared.
  if (!kernel)
    throw TranslatableError({deferredtr("The boot menu starts no kernel")});
}

void keep_logs_in_target(const Chroot& chroot, const std::vector<fs::path>& logs) {
  FileDescriptor log_folder(chroot.open_in_root("/var/log", O_PATH | O_DIRECTORY));
  // Made relative to the opened folder, so it lands in the /var/log that was resolved inside the
  // target. A folder left by an earlier run is accepted with the mode it has.
  if (::mkdirat(log_folder.get(), "installer", 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), chroot.path("/var/log/installer"));
  for (const auto& log : logs) {
    std::error_code ec;
    // The error code form does not throw, so a log that is missing or cannot be examined is
    // skipped.
    if (!fs::is_regular_file(log, ec))
      continue;
    const std::string inside = "/var/log/installer/" + log.filename().string();
    // An earlier copy is overwritten; a symbolic link in its place makes the open fail.
    FileDescriptor copy(
        chroot.open_in_root(inside, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    write_all(copy.get(), read_whole_file(log.string()), chroot.path(inside));
  }
}

}  // namespace tevra_installer
