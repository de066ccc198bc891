#include "core/repositories/sandbox_filter.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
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

// fchmodat2, newer than this libseccomp's table.
constexpr int kFchmodat2 = 452;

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

// A file made set-id by apt's user in the check's folder, which any user of
// this machine may pass, would run as apt's user for any of them: no mode
// given to chmod, or to a file made, holds those bits.
void refuse_set_id(const Filter& filter) {
  const auto has = [](unsigned argument, std::uint32_t bits) {
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, bits, bits};
  };
  for (const std::uint32_t bit : {S_ISUID, S_ISGID}) {
    const auto add = [&](int call, std::initializer_list<scmp_arg_cmp> compared) {
      check(seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(EPERM), call,
                                   static_cast<unsigned>(compared.size()), compared.begin()),
            "seccomp_rule_add");
    };
    add(SCMP_SYS(chmod), {has(1, bit)});
    add(SCMP_SYS(fchmod), {has(1, bit)});
    add(SCMP_SYS(fchmodat), {has(2, bit)});
    add(SCMP_SYS(creat), {has(1, bit)});
    add(SCMP_SYS(mknod), {has(1, bit)});
    add(SCMP_SYS(mknodat), {has(2, bit)});
    // open's mode counts only where it makes a file.
    for (const std::uint32_t making : {std::uint32_t{O_CREAT}, std::uint32_t{__O_TMPFILE}}) {
      add(SCMP_SYS(open), {has(1, making), has(2, bit)});
      add(SCMP_SYS(openat), {has(2, making), has(3, bit)});
    }
  }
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
  refuse_set_id(filter);
  // Newer calls whose modes or flags a rule cannot see; the C library
  // falls back to the older ones.
  for (const int call : {SCMP_SYS(openat2), kFchmodat2})
    refuse(filter, ENOSYS, call);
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
