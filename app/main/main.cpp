#include <cstdio>
int main() { std::puts("Kestrane"); return 0; }
