/* A tiny library for the loader tests: one function and one data symbol. */
int ktest_add(int a, int b) { return a + b; }
const char ktest_name[] = "test plugin";
