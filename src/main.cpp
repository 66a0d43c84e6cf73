#include "app/run.hpp"

int main(int argc, char** argv) {
  return mh::app::run(argc, argv);
}
