// The least program of the core: it loads the core's libraries and ends.
// Tests watch what merely starting a program of the core costs.
#include "core/utils.h"

int main() {
  return tevra_installer::Utils::is_test_environment() ? 0 : 1;
}
