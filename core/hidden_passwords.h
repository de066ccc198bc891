#pragma once

#include <string>
#include <string_view>

namespace tevra_installer {

// The text as the installer may show or log it, with the password of every
// "user:password@host" in it hidden:
// - an address's: from its "//" to the last "@" before its host, whatever
//   the password holds ("http://anna:s3=c;r(e)t@host/debian" becomes
//   "http://anna:***@host/debian");
// - a word's that names one without a scheme, such as a file named after an
//   address (debootstrap's "lists/anna:s3cret@host_debian_dists_...") or a
//   proxy variable's value;
// - each password the installer handed to a program (hide_password_of) and
//   each of the proxies it was started with (proxy_environment), wherever it
//   stands before an "@" after a ":" or "/": programs quote them in forms of
//   their own (wget writes "user:pw@host:3128" as "ftp://user/pw@host:3128").
// A password that stands elsewhere, as a plain word, is not touched: a proxy
// password "main" leaves apt's "bookworm/main" as it is. Linear in the text.
std::string without_passwords(std::string_view text);

// From now on, without_passwords hides the password of the address (as it
// is written and with its %-escapes decoded) wherever a program quotes it.
void hide_password_of(std::string_view address);

}  // namespace tevra_installer
