/*
 * Writes the chosen host name into the target's /etc/hostname and hosts file, taking it from the
 * settings through one check that both writers call.
 */
#include "core/setup/common/hostname.h"

#include "core/settings/hostname.h"
#include "core/settings/manager.h"
#include "core/translator.h"

namespace tevra_installer {

void HostnameInstall::install() {
  // The check runs before the file is created, so an invalid name leaves both files untouched.
  chroot.create_file("/etc/hostname", checked_hostname());
  set_hosts();
}

void HostnameInstall::set_hosts() {
  const std::string hostname = checked_hostname();
  chroot.replace_file("/etc/hosts",
                      "127.0.0.1\tlocalhost\n"
                      "127.0.1.1\t" +
                          hostname +
                          "\n\n"
                          "::1\tlocalhost ip6-localhost ip6-loopback\n"
                          "ff02::1\tip6-allnodes\n"
                          "ff02::2\tip6-allrouters\n");
}

std::string HostnameInstall::checked_hostname() {
  std::string hostname = SettingsManager::hostname->hostname;
  if (!HostnameSetting::is_valid_hostname(hostname))
    throw TranslatableError(
        {deferredtr("Invalid host name \"{hostname}\""), {{"hostname", hostname}}});
  return hostname;
}

}  // namespace tevra_installer
