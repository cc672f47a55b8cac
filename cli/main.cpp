// Placeholder until the command-line tool lands.
#include <cstdio>

int main() {
    std::puts("tessor " TESSOR_VERSION);
    return 0;
}
