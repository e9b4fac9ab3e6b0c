// Idle CPU of the window: the animated background against an empty ImGui
// window of the same size drawn at the same pace (every 50 ms), each in
// its own process for the same wall time, under software OpenGL on a
// private virtual display. Reported as the share of one core.
//
// Usage: zv_gui_idle_bench [seconds]   (default 10)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/gui/window.h"
#include "tests/gui/virtual_display.h"

namespace {

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Runs one window; after a warm-up second (fonts baked, first frames
// drawn) measures the process's CPU time over `seconds` of idling and
// prints it with the frames drawn.
int runMode(const std::string& mode, double seconds) {
  using Clock = std::chrono::steady_clock;
  zv::gui::WindowOptions opts;
  opts.closeAfterSeconds = seconds + 30;  // a stuck loop still ends
  Clock::time_point start = Clock::now(), measured;
  double cpu0 = 0;
  int frame0 = 0;
  opts.onFrame = [&](int frame) {
    auto now = Clock::now();
    if (frame0 == 0 && now - start >= std::chrono::seconds(1)) {
      frame0 = frame;
      cpu0 = cpuSeconds();
      measured = now;
      return false;
    }
    if (frame0 && now - measured >= std::chrono::duration<double>(seconds)) {
      double wall = std::chrono::duration<double>(now - measured).count();
      std::printf("%f %f %d\n", cpuSeconds() - cpu0, wall, frame - frame0);
      std::fflush(stdout);
      return true;
    }
    return false;
  };
  if (mode == "empty") opts.bare = true;
  std::shared_ptr<zv::gui::slimProgress> bar;
  if (mode == "progress") {
    opts.content = [&bar](zv::gui::UiQueue&) -> zv::gui::ObjectPtr {
      bar = zv::gui::newSlimProgress();
      bar->Start();
      return zv::gui::pad(bar, 40, 40, 380, 380);
    };
  }
  return zv::gui::runWindow(opts);
}

struct Run {
  double cpu = -1, wall = 0;
  int frames = 0;
  double share() const { return wall > 0 ? 100 * cpu / wall : 0; }
  double fps() const { return wall > 0 ? frames / wall : 0; }
};

// Runs this program in `mode` as a child and reads what it measured.
Run measure(const char* self, const char* mode, double seconds) {
  Run r;
  std::string cmd = std::string("'") + self + "' --mode " + mode + " " + std::to_string(seconds);
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return r;
  if (std::fscanf(f, "%lf %lf %d", &r.cpu, &r.wall, &r.frames) != 3) r.cpu = -1;
  if (pclose(f) != 0) r.cpu = -1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--mode") == 0) return runMode(argv[2], std::atof(argv[3]));
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // One llvmpipe thread: the share then reflects the work, not how many
  // cores the rasteriser happens to spread it over.
  setenv("LP_NUM_THREADS", "0", 1);
  zv::gui::testing::VirtualDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  const Run empty = measure(argv[0], "empty", seconds);
  const Run bg = measure(argv[0], "background", seconds);
  const Run prog = measure(argv[0], "progress", seconds);
  if (empty.cpu <= 0 || bg.cpu < 0 || prog.cpu < 0) {
    std::fprintf(stderr, "a window run failed\n");
    return 1;
  }
  std::printf("window %dx%d, %.0f s idle each after a warm-up second, software OpenGL\n", zv::gui::kWindowWidth,
              zv::gui::kWindowHeight, seconds);
  std::printf("  empty ImGui window, 50 ms pace  %6.2f %% of one core  %5.1f frames/s\n", empty.share(), empty.fps());
  std::printf("  animated background             %6.2f %% of one core  %5.1f frames/s  (%.2f x empty; goal <= 1.5 x)\n",
              bg.share(), bg.fps(), bg.share() / empty.share());
  std::printf("  background + running progress   %6.2f %% of one core  %5.1f frames/s  (%.2f x empty)\n",
              prog.share(), prog.fps(), prog.share() / empty.share());
  return 0;
}
