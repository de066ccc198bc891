// Holds the lock of the target folder named on the command line, as another
// installation into it would: prints "locked" once it holds it and keeps it
// until its standard input ends or it is killed.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "core/setup/common/target_lock.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  try {
    tevra_installer::TargetLock lock(argv[1]);
    std::cout << "locked" << std::endl;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
