#include <iostream>
#include <string>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  using namespace tessellar::shell;
  std::vector<std::string> arguments(argv, argv + argc);
  auto shell = gtk::build_gtk_shell(build_app_context(embedded_front_end(), embedded_shell_icons()), arguments);
  if (!shell) {
    std::cerr << "Tessellar 运行时遭遇致命错误，未能成功启动。: " << shell.error().message << "\n";
    return 101;
  }
  return (*shell)->run({});
}
