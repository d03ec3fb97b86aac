// The smallest useful program, linked statically: the start-up floor.
#include <unistd.h>

int main(void) {
  static const char text[] = "hello\r\n";
  return write(1, text, sizeof text - 1) == sizeof text - 1 ? 0 : 1;
}
