// The OEM boot unit's condition (ExecCondition): status 0 only while the OEM
// mode of the system counts, 1 otherwise, which systemd takes for "skip the
// unit" rather than for a failure, so the boot goes on to the display
// manager. No display and no Qt: it runs before the X server is started.
#include <iostream>

#include "core/oem_mode_state.h"
#include "core/utils.h"

int main() {
  const tevra_installer::OemModeState state(tevra_installer::Utils::system_root());
  if (state.enabled())
    return 0;
  // Standard error reaches the journal, next to the unit's skip.
  if (const auto problem = state.state_problem())
    std::cerr << "OEM mode is off: " << *problem << '\n';
  return 1;
}
