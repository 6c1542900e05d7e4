// Process entry of the vexorant executable.
#include <cstdio>

int main() {
  std::puts("Vexorant 0.1.0");
  return 0;
}
