#include "lib/run.hpp"

int main(int argc, char** argv) { return tessellar::lib::run(argc, argv); }
