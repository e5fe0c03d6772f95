// Watches a program's first frames from outside, on an X display:
//   frame_watch <seconds> <program> [arguments...]
// starts the program, finds its top-level window by its _NET_WM_PID, and
// grabs the window's pixels from the screen over and over until <seconds>
// have passed; then ends the program and prints
//   mapped_ms=<launch to the window on screen> content_ms=<launch to content> frames=<grabs>
// "Content" is the first grab after which the top part of the window (the
// upper 60 %, above the notices shown along the bottom) no longer changes:
// every later grab matches the last one but for a few blocks (a blinking
// text cursor). Grabs are kept as 4×4-pixel grey blocks.
// FRAME_WATCH_DUMP=<folder> writes each grab there as a PGM picture named by
// its time, to look at what was on screen. FRAME_WATCH_FIRST=<file> writes
// the first painted grab (more than a few shades of grey in it) at full size
// as a PPM picture: the first frame the writer sees.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 4;
constexpr int kBlockTolerance = 24;  // grey levels a block may differ by
constexpr int kBlocksTolerated = 60;  // blocks that may differ (the text cursor)
constexpr double kTopPart = 0.6;

struct Frame {
  double ms;
  int width;
  int height;
  std::vector<unsigned char> blocks;
};

// The grab at full size, as RGB rows, when asked for.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// Painted: more than a few shades among the blocks (a window just mapped
// is one flat colour).
bool painted(const Frame& f) {
  bool seen[256] = {};
  int shades = 0;
  for (unsigned char b : f.blocks)
    if (!seen[b]) {
      seen[b] = true;
      ++shades;
    }
  return shades > 8;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

bool hasPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom, pid_t pid) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  bool ok = false;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    ok = *static_cast<uint32_t*>(xcb_get_property_value(reply)) == uint32_t(pid);
  std::free(reply);
  return ok;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool ok = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return ok;
}

// The program's mapped window of some size, searched three levels below the
// root (the window manager's frames hold the clients).
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t parent, xcb_atom_t pidAtom, pid_t pid, int depth) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
  if (!tree) return XCB_NONE;
  xcb_window_t found = XCB_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0, n = xcb_query_tree_children_length(tree); i < n && found == XCB_NONE; ++i) {
    const xcb_window_t w = children[i];
    if (hasPid(c, w, pidAtom, pid) && viewable(c, w)) {
      auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
      if (g && g->width > 200 && g->height > 200) found = w;
      std::free(g);
    }
    if (found == XCB_NONE && depth > 0) found = findWindow(c, w, pidAtom, pid, depth - 1);
  }
  std::free(tree);
  return found;
}

bool grab(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t w, Frame& out, Picture* picture = nullptr) {
  auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!g) return false;
  const int width = g->width, height = g->height;
  std::free(g);
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr);
  if (!at) return false;
  int x = at->dst_x, y = at->dst_y;
  std::free(at);
  const int x1 = std::min<int>(x + width, screen->width_in_pixels), y1 = std::min<int>(y + height, screen->height_in_pixels);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x1 - x < kBlock || y1 - y < kBlock) return false;
  auto* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x), int16_t(y), uint16_t(x1 - x), uint16_t(y1 - y), ~0u),
      nullptr);
  if (!image) return false;
  const int w0 = x1 - x, h0 = y1 - y;
  const int bytes = xcb_get_image_data_length(image);
  const int stride = bytes / h0;
  const int pixel = stride / w0 >= 4 ? 4 : 3;
  const unsigned char* data = xcb_get_image_data(image);
  out.width = w0 / kBlock;
  out.height = h0 / kBlock;
  out.blocks.assign(size_t(out.width) * size_t(out.height), 0);
  for (int by = 0; by < out.height; ++by)
    for (int bx = 0; bx < out.width; ++bx) {
      int sum = 0;
      for (int dy = 0; dy < kBlock; ++dy) {
        const unsigned char* row = data + (by * kBlock + dy) * stride + bx * kBlock * pixel;
        for (int dx = 0; dx < kBlock; ++dx) sum += (row[dx * pixel] + row[dx * pixel + 1] * 2 + row[dx * pixel + 2]) / 4;
      }
      out.blocks[size_t(by) * size_t(out.width) + size_t(bx)] = static_cast<unsigned char>(sum / (kBlock * kBlock));
    }
  if (picture) {
    picture->width = w0;
    picture->height = h0;
    picture->rgb.resize(size_t(w0) * size_t(h0) * 3);
    for (int y = 0; y < h0; ++y)
      for (int x = 0; x < w0; ++x) {
        const unsigned char* px = data + y * stride + x * pixel;  // B, G, R
        unsigned char* to = picture->rgb.data() + (size_t(y) * size_t(w0) + size_t(x)) * 3;
        to[0] = px[2];
        to[1] = px[1];
        to[2] = px[0];
      }
  }
  std::free(image);
  return true;
}

// The blocks of the top part that differ (all of them for another size).
int differingTop(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return int(a.blocks.size());
  const int rows = int(a.height * kTopPart);
  int differing = 0;
  for (int i = 0, n = rows * a.width; i < n; ++i)
    if (std::abs(int(a.blocks[size_t(i)]) - int(b.blocks[size_t(i)])) > kBlockTolerance) ++differing;
  return differing;
}

bool sameTop(const Frame& a, const Frame& b) { return differingTop(a, b) <= kBlocksTolerated; }

void dump(const char* folder, const Frame& f) {
  char name[512];
  std::snprintf(name, sizeof name, "%s/frame-%06.1f.pgm", folder, f.ms);
  if (FILE* out = std::fopen(name, "wb")) {
    std::fprintf(out, "P5 %d %d 255\n", f.width, f.height);
    std::fwrite(f.blocks.data(), 1, f.blocks.size(), out);
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame_watch <seconds> <program> [arguments...]\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "frame_watch: no X display\n");
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  const double deadline = seconds * 1000.0;
  xcb_window_t window = XCB_NONE;
  double mapped = -1;
  while (since() < deadline) {
    window = findWindow(c, screen->root, pidAtom, child, 3);
    if (window != XCB_NONE) {
      mapped = since();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<Frame> frames;
  const char* firstFile = std::getenv("FRAME_WATCH_FIRST");
  bool firstTaken = false;
  while (window != XCB_NONE && since() < deadline) {
    Frame f;
    f.ms = since();
    Picture picture;
    if (!grab(c, screen, window, f, firstFile && !firstTaken ? &picture : nullptr)) continue;
    if (firstFile && !firstTaken && painted(f)) {
      firstTaken = true;
      if (FILE* out = std::fopen(firstFile, "wb")) {
        std::fprintf(out, "P6 %d %d 255\n", picture.width, picture.height);
        std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), out);
        std::fclose(out);
      }
      std::fprintf(stderr, "frame_watch: first painted frame at %.0f ms\n", f.ms);
    }
    frames.push_back(std::move(f));
  }
  // The memory it holds at rest, at the end of the watch: resident and
  // proportional (shared pages divided among their users), from the kernel.
  long rssKb = -1, pssKb = -1;
  {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", int(child));
    if (FILE* in = std::fopen(path, "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, in)) {
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) rssKb = kb;
        if (std::sscanf(line, "Pss: %ld kB", &kb) == 1) pssKb = kb;
      }
      std::fclose(in);
    }
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  if (const char* folder = std::getenv("FRAME_WATCH_DUMP"))
    for (const Frame& f : frames) dump(folder, f);
  double content = -1;
  if (!frames.empty()) {
    const Frame& last = frames.back();
    size_t first = frames.size() - 1;
    while (first > 0 && sameTop(frames[first - 1], last)) --first;
    content = frames[first].ms;
    if (std::getenv("FRAME_WATCH_VERBOSE"))
      for (const Frame& f : frames) std::fprintf(stderr, "%.0f ms: %d blocks differ from the last\n", f.ms, differingTop(f, last));
  }
  std::printf("mapped_ms=%.0f content_ms=%.0f frames=%zu rss_kb=%ld pss_kb=%ld\n", mapped, content, frames.size(), rssKb,
              pssKb);
  xcb_disconnect(c);
  return mapped < 0 ? 1 : 0;
}
