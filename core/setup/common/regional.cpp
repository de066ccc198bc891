#include "core/setup/common/regional.h"

namespace tevra_installer {

void DateTimeInstall::install() {
  not_available("set date and time");
}
void TimezoneInstall::install() {
  not_available("set timezone");
}
void LayoutInstall::install() {
  not_available("set keyboard layout");
}
void LocaleInstall::install() {
  not_available("set system locale");
}

}  // namespace tevra_installer
