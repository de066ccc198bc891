#include "core/setup/common/fetch_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "core/translator.h"

using namespace tevra_installer;

namespace {

// apt's methods' words for the common failures (with LC_ALL=C), as apt-helper
// wrote them, become the installer's own, which name the server; what the
// installer does not know is told as a file not fetched, apt's words left to
// the log.
TEST(FetchFailureReason, TellsAptsCommonFailuresInTheInstallersWords) {
  const std::string file = "https://user:secret@deb.example:8443/debian/dists/x/InRelease";
  const std::string server = "deb.example:8443";
  const struct {
    const char* apt;
    std::string reason;
  } cases[] = {
      {"Could not connect to deb.example:8443 (127.0.0.1). - connect (111: Connection refused)",
       "its server " + server + " refused the connection"},
      {"Could not connect to deb.example:8443 (192.0.2.1), connection timed out",
       "its server " + server + " did not answer in time"},
      {"Could not connect to deb.example:8443 (192.0.2.1). - connect (113: No route to host)",
       "its server " + server + " cannot be reached from this network"},
      {"Cannot initiate the connection to deb.example:8443 (2001:db8::1). - connect (101: "
       "Network is unreachable)",
       "its server " + server + " cannot be reached from this network"},
      {"Unable to connect to deb.example:8443:", "there is no connection to its server " + server},
      {"Could not resolve 'deb.example'",
       "the name of its server, " + server +
           ", could not be resolved: the network or its name service may be down"},
      {"Temporary failure resolving 'deb.example'",
       "the name of its server, " + server +
           ", could not be resolved: the network or its name service may be down"},
      {"Certificate verification failed: The certificate is NOT trusted. The certificate issuer "
       "is unknown.  Could not handshake: Error in the certificate verification.",
       "the certificate of its server " + server + " is not trusted"},
      {"Certificate verification failed: The certificate is NOT trusted. The name in the "
       "certificate does not match the expected.  Could not handshake: Error in the certificate "
       "verification.",
       "the certificate of its server " + server + " is made out to another name"},
      {"Certificate verification failed: The certificate is NOT trusted. The certificate chain "
       "uses expired certificate.  Could not handshake: Error in the certificate verification.",
       "the certificate of its server " + server + " has expired"},
      {"Could not handshake: An unexpected TLS packet was received.",
       "no secure connection (TLS) could be made to its server " + server},
      {"Connection failed",
       "its server " + server + " closed the connection before " + file + " was sent"},
      {"Error reading from server. Remote end closed connection",
       "its server " + server + " closed the connection before " + file + " was sent"},
      {"The method driver /usr/lib/apt/methods/https could not be found.",
       "apt cannot fetch from \"https:\" addresses"},
      {"Redirection loop encountered",
       file + " could not be fetched; the installer's log holds apt's message"},
      {"", file + " could not be fetched; the installer's log holds apt's message"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filled(fetch_failure_reason(c.apt, file)), c.reason) << c.apt;

  // In Russian, no word of apt's English is left.
  Translator::change_locale("ru_RU");
  for (const auto& c : cases) {
    const std::string shown = translate(fetch_failure_reason(c.apt, file));
    EXPECT_NE(shown, filled(fetch_failure_reason(c.apt, file))) << c.apt;
    for (const char* english : {"could", "server", "connection", "certificate", "fetch"})
      EXPECT_EQ(shown.find(english), std::string::npos) << shown;
  }
  Translator::reset();
}

}  // namespace
