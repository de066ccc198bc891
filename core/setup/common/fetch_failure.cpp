/*
 * Turns the text of an apt fetch error into a sentence for the user by trying text patterns in a
 * fixed order, the first match deciding. The server is cut out of the address once and handed to
 * the helpers for connections and certificates, which choose the finer wording. An error that no
 * pattern fits ends in a general sentence naming the file. Nothing is kept between calls.
 */
#include "core/setup/common/fetch_failure.h"

#include <algorithm>
#include <array>

namespace tevra_installer {
namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> starts) {
  return std::any_of(starts.begin(), starts.end(),
                     [&](std::string_view start) { return text.starts_with(start); });
}

// The host of an address, with its port where it names one; without a user
// name or password.
std::string server_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  // An address without "://" names no server that could be cut out, so it comes back whole.
  if (scheme == std::string_view::npos)
    return std::string(address);
  address.remove_prefix(scheme + 3);
  // The path goes first, so that an "@" in it is not taken for the end of a user name. After the
  // scheme, "u:p@host:80/debian" becomes "u:p@host:80", then "host:80". With no slash, the min
  // keeps the whole rest.
  address = address.substr(0, std::min(address.find('/'), address.size()));
  if (const std::size_t at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  return std::string(address);
}

std::string scheme_of(std::string_view address) {
  return std::string(address.substr(0, std::min(address.find(':'), address.size())));
}

// apt's methods' words for a connection that was not made.
DeferredText no_connection(std::string_view error, const std::string& server) {
  if (has(error, "Connection refused"))
    return {deferredtr("its server {server} refused the connection"), {{"server", server}}};
  if (has(error, "timed out"))
    return {deferredtr("its server {server} did not answer in time"), {{"server", server}}};
  if (has(error, "No route to host") || has(error, "Network is unreachable"))
    return {deferredtr("its server {server} cannot be reached from this network"),
            {{"server", server}}};
  // Also the answer for the remaining causes, such as a "Could not bind" error without one of the
  // words above.
  return {deferredtr("there is no connection to its server {server}"), {{"server", server}}};
}

DeferredText certificate_problem(std::string_view error, const std::string& server) {
  if (has(error, "does not match the expected"))
    return {deferredtr("the certificate of its server {server} is made out to another name"),
            {{"server", server}}};
  if (has(error, "expired"))
    return {deferredtr("the certificate of its server {server} has expired"), {{"server", server}}};
  // Every reason but a wrong name or an expiry is told this way.
  return {deferredtr("the certificate of its server {server} is not trusted"),
          {{"server", server}}};
}

}  // namespace

DeferredText fetch_failure_reason(std::string_view error, const std::string& address) {
  const std::string server = server_of(address);
  if (starts_with_any(error, {"Could not connect to", "Cannot initiate the connection to",
                              "Unable to connect to", "Could not bind"}))
    return no_connection(error, server);
  if (starts_with_any(error, {"Could not resolve", "Temporary failure resolving",
                              "System error resolving", "Something wicked happened resolving"}))
    return {deferredtr("the name of its server, {server}, could not be resolved: the network or "
                       "its name service may be down"),
            {{"server", server}}};
  // Must come before the TLS test: a certificate error that also mentions the handshake or TLS
  // would otherwise lose its more exact reason.
  if (has(error, "Certificate verification failed"))
    return certificate_problem(error, server);
  if (has(error, "Could not handshake") || has(error, "TLS"))
    return {deferredtr("no secure connection (TLS) could be made to its server {server}"),
            {{"server", server}}};
  // These words count only at the start of the error, while "closed connection" may stand anywhere
  // in it.
  if (starts_with_any(error, {"Connection failed", "Error reading from server", "Connection closed",
                              "Data left in buffer"}) ||
      has(error, "closed connection"))
    return {deferredtr("its server {server} closed the connection before {file} was sent"),
            {{"server", server}, {"file", address}}};
  // Both parts are asked for, since "could not be found" alone would fit other errors.
  if (has(error, "method driver") && has(error, "could not be found"))
    return {deferredtr("apt cannot fetch from \"{scheme}:\" addresses"),
            {{"scheme", scheme_of(address)}}};
  return {deferredtr("{file} could not be fetched; the installer's log holds apt's message"),
          {{"file", address}}};
}

}  // namespace tevra_installer
