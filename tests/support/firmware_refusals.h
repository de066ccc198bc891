#pragma once

#include <string>

namespace tevra_test {

// Why a disk that gets the boot loader of a machine started through BIOS is
// refused while its GPT table has no BIOS boot partition, as the installer
// says it in the language of `locale` ("en_US" or "ru_RU").
inline std::string no_bios_boot_partition(const std::string& disk,
                                          const std::string& locale = "en_US") {
  if (locale == "ru_RU") {
    return "На диск " + disk +
           " устанавливается загрузчик для компьютера, загруженного через BIOS, но в его "
           "таблице разделов GPT нет раздела BIOS boot для загрузчика: выберите для диска "
           "таблицу разделов MBR (msdos)";
  }
  return "Disk " + disk +
         " gets the boot loader of a machine started through BIOS, but its GPT partition table "
         "has no BIOS boot partition for it: give the disk an MBR (msdos) partition table";
}

// Why a layout is refused on a machine started through UEFI while it mounts
// no EFI system partition at /boot/efi, in the language of `locale`.
inline std::string no_efi_system_partition(const std::string& locale = "en_US") {
  if (locale == "ru_RU") {
    return "Компьютер загружен через UEFI, но в разметке дисков нет системного раздела EFI, "
           "смонтированного в /boot/efi";
  }
  return "The machine started through UEFI, but the disk layout has no EFI system partition "
         "mounted at /boot/efi";
}

}  // namespace tevra_test
