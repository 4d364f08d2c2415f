// Tells how opaque a window's pixels are, as the X server holds them (what a compositor blends):
// prints {"depth":D,"corners":[a,a,a,a],"centre":a} with alpha values 0-255 (255 for windows
// without an alpha channel). Usage: window_alpha WINDOW_ID
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_alpha WINDOW_ID\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "window_alpha: no X display\n");
    return 1;
  }
  Window w = std::strtoul(argv[1], nullptr, 0);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) {
    std::fprintf(stderr, "window_alpha: %s is not a viewable window\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "window_alpha: cannot read the window's pixels\n");
    return 1;
  }
  auto alpha = [&](int x, int y) {
    return attrs.depth == 32 ? static_cast<unsigned>((XGetPixel(image, x, y) >> 24) & 0xff) : 255u;
  };
  int r = attrs.width - 1, b = attrs.height - 1;
  std::printf("{\"depth\":%d,\"corners\":[%u,%u,%u,%u],\"centre\":%u}\n", attrs.depth, alpha(0, 0), alpha(r, 0),
              alpha(0, b), alpha(r, b), alpha(attrs.width / 2, attrs.height / 2));
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return 0;
}
