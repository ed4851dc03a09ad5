/*
 * Runs the GTK shell; its result is the exit status.
 */
#include "shell/gtk/app_run.hpp"

int main(int argc, char** argv) { return tessellar::shell::gtk::run(argc, argv); }
