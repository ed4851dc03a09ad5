#include <iostream>
#include <string>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/config/startup_context.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  using namespace tessellar::shell;
  std::vector<std::string> arguments(argv, argv + argc);
  auto context = build_context_on_startup_thread(
      [] { return build_app_context(embedded_front_end(), embedded_shell_icons()); });
  auto shell = gtk::build_gtk_shell(std::move(context), arguments);
  if (!shell) {
    std::cerr << "Tessellar 运行时遭遇致命错误，未能成功启动。: " << shell.error().message << "\n";
    return 101;
  }
  return (*shell)->run({});
}
