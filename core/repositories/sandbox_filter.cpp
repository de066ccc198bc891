#include "core/repositories/sandbox_filter.h"

#include <linux/netlink.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace tevra_installer {
namespace {

struct ReleaseFilter {
  void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, ReleaseFilter>;

// libseccomp returns a negated errno.
void check(int result, const char* what) {
  if (result < 0)
    throw std::system_error(-result, std::generic_category(), what);
}

void refuse(const Filter& filter, int error, int call) {
  check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(error), call, 0), "seccomp_rule_add");
}

// The kernel reads an int argument from the low 32 bits of its register:
// a rule compares those alone, or a value with any high bit set would pass
// it.
scmp_arg_cmp low_bits_are(unsigned argument, int value) {
  return {argument, SCMP_CMP_MASKED_EQ, 0xffffffffU, static_cast<std::uint32_t>(value)};
}

void refuse_socket(const Filter& filter, int family) {
  check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                         low_bits_are(0, family)),
        "seccomp_rule_add");
}

void refuse_netlink(const Filter& filter, int protocol) {
  check(seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 2,
                         low_bits_are(0, AF_NETLINK), low_bits_are(2, protocol)),
        "seccomp_rule_add");
}

}  // namespace

FileDescriptor sandbox_filter() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter)
    throw std::system_error(ENOMEM, std::generic_category(), "seccomp_init");
  // A rule compares an argument once, so each family refused has its own,
  // and so has each netlink protocol but the routing one; the kernel knows
  // no family at AF_MAX or above, and no netlink protocol at MAX_LINKS.
  for (int family = 0; family < AF_MAX; ++family) {
    if (family != AF_INET && family != AF_INET6 && family != AF_NETLINK)
      refuse_socket(filter, family);
  }
  for (int protocol = 0; protocol < MAX_LINKS; ++protocol) {
    if (protocol != NETLINK_ROUTE)
      refuse_netlink(filter, protocol);
  }
  refuse(filter, EAFNOSUPPORT, SCMP_SYS(socketpair));
  for (const int call :
       {SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl), SCMP_SYS(io_uring_setup),
        SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
    refuse(filter, ENOSYS, call);
  FileDescriptor program(::memfd_create("tevra-sandbox-filter", MFD_CLOEXEC));
  if (!program)
    throw std::system_error(errno, std::generic_category(), "memfd_create");
  check(seccomp_export_bpf(filter.get(), program.get()), "seccomp_export_bpf");
  if (::lseek(program.get(), 0, SEEK_SET) != 0)
    throw std::system_error(errno, std::generic_category(), "lseek");
  return program;
}

}  // namespace tevra_installer
