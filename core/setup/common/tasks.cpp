#include "core/setup/common/tasks.h"

namespace tevra_installer {

void TasksInstall::install_default_answers() {
  not_available("install_default_answers");
}
void TasksInstall::install() {
  not_available("install tasks");
}

}  // namespace tevra_installer
