// Waits until the pixel at (x, y) of the root window differs from its colour at
// the start, and prints the milliseconds since the given start time (ns since the
// epoch, as `date +%s%N` prints it). A helper for bench/window_bench.sh.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: first_frame_probe x y start-ns\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const long long startNs = std::atoll(argv[3]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window root = DefaultRootWindow(d);
  auto pixel = [&] {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
  };
  const unsigned long before = pixel();
  for (int i = 0; i < 20000; ++i) {
    if (pixel() != before) {
      const long long now =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      std::printf("%lld\n", (now - startNs) / 1000000);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}
