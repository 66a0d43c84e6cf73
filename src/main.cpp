#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
  const int code = mh::app::run(argc, argv);
  // run() has ended what it owns in order, but threads it leaves running (a
  // task's last steps and their HTTP clients, the game's watcher, the presence
  // loop) may still be inside libraries that the exit handlers tear down:
  // OpenSSL's frees its state, and each thread's, under them. So the process
  // ends here without exit handlers or static destructors; exit would end
  // those threads too, only after tearing down what they use.
  std::fflush(nullptr);
  std::_Exit(code);
}
