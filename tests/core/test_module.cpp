// A module for the loader's tests: one entry point.

extern "C" __attribute__((visibility("default"))) int pw_make_answer_v1() { return 42; }
