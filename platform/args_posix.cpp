/*
 * Copies the arguments after the program name unchanged; none gives an empty list.
 */
#include "platform/args.h"

namespace zv::platform {

std::vector<std::string> programArgs(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace zv::platform
