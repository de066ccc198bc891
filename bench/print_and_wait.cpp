// The yardstick of bench/console_start.sh: a program that only prints its
// argument and waits for a line, so that the cost of starting a program on
// the terminal and of the measurement can be taken off the front ends' times.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("%s\n", argc > 1 ? argv[1] : "");
  std::fflush(stdout);
  return std::getchar() == EOF;
}
