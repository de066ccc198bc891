#include "core/setup/oem/hostname.h"

#include "core/text_utils.h"
#include "core/utils.h"

namespace tevra_installer {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

HostnameInstallOEM::HostnameInstallOEM() {
  chroot = Chroot(Utils::system_root().string());
}

void HostnameInstallOEM::install() {
  checked_hostname();
  old_name_ = old_hostname();
  try {
    HostnameInstall::install();
  } catch (...) {
    old_name_.reset();
    throw;
  }
  old_name_.reset();
}

std::string HostnameInstallOEM::old_hostname() const {
  if (chroot.chroot() == "/")
    return runner({"hostname"}, {}).stdout.at(0);
  return std::string(strip(chroot.readfile("/etc/hostname").at(0)));
}

void HostnameInstallOEM::set_hosts() {
  const std::string new_name = checked_hostname();
  const std::string old_name = old_name_ ? *old_name_ : old_hostname();
  ConfigWriter(FilePath("/etc/hosts"), chroot)
      .read()
      .modify([&](const std::string& line) { return modify_line(line, old_name, new_name); },
              "127.0.1.1\t" + new_name)
      .write();
}

std::optional<std::string> HostnameInstallOEM::modify_line(const std::string& line,
                                                           const std::string& old_name,
                                                           const std::string& new_name) {
  if (old_name.empty())
    return std::nullopt;
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i]))
    ++i;
  const std::size_t address_start = i;
  while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.'))
    ++i;
  const std::string address = line.substr(address_start, i - address_start);
  if (address.empty() || i == line.size() || !is_space(line[i]))
    return std::nullopt;
  while (i < line.size() && is_space(line[i]))
    ++i;
  std::size_t name_end = i;
  while (name_end < line.size() && !is_space(line[name_end]))
    ++name_end;
  if (line.compare(i, name_end - i, old_name) != 0 || name_end - i != old_name.size())
    return std::nullopt;
  return address + "\t" + new_name;
}

}  // namespace tevra_installer
