// kelo_rot: rotates every image of a sequence of 2-D detector images
// counter-clockwise by an angle alfa and writes the rotated sequence.
#include <cstdio>

int main(int, char**) {
  std::printf("kelo_rot V4.09 2012-01-31\n");
  return 0;
}
