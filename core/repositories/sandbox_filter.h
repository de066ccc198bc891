#pragma once

#include "core/file_io.h"

namespace tevra_installer {

// The system calls refused to what runs in the repositories' check, as the
// program of a seccomp filter that bubblewrap loads before it starts the
// command (`bwrap --seccomp 3`):
// - a socket of any family but IPv4, IPv6 and the kernel's routing netlink
//   (a name look-up asks it which addresses the machine has), and any pair
//   of sockets: the sandbox shares this machine's network namespace, and
//   with it the abstract unix sockets of its services (an X server's among
//   them);
// - the kernel's keyrings (add_key, request_key, keyctl);
// - io_uring, which makes sockets without socket(2);
// - a set-id mode given to chmod or to a file made: the check's folder is
//   one any user of this machine may pass.
// System calls of another architecture (32-bit ones on x86_64) end the
// caller. Returns a descriptor of the program, read from its start, one for
// each command that loads it. Throws std::system_error.
FileDescriptor sandbox_filter();

}  // namespace tevra_installer
