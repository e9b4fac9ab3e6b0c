// The window loop: GLFW + Dear ImGui over OpenGL 3, drawing our own widget
// tree over the animated background.
//
// Frames are drawn only when something asks for one: input, a task posted
// to the UI queue, or an animation tick (requestFrame wakes the loop). The
// swap interval does not pace frames everywhere (not under a virtual
// display), so the loop also keeps at least kMinFrameGap between frames.
#include "client/gui/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>
#include <stb_image_write.h>

// Windows' own GL header stops at OpenGL 1.1; the few later names used here
// are fixed GL enum values, the same on every system.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "client/gui/theme.h"

extern const unsigned char zv_icon_png[];
extern const std::size_t zv_icon_png_size;

namespace zv::gui {
namespace {

constexpr float kBg[4] = {5 / 255.f, 5 / 255.f, 16 / 255.f, 1.f};
// Longest sleep without any request; an idle window still wakes now and
// then so a lost wake-up cannot freeze it.
constexpr double kIdleWaitSec = 1.0;
// The fastest animation ticks every 30 ms: drawing more often than that
// would show nothing new, and two tickers then share one frame.
constexpr auto kMinFrameGap = std::chrono::milliseconds(30);

void setIcon(GLFWwindow* win) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(zv_icon_png, static_cast<int>(zv_icon_png_size), &w, &h, &n, 4);
  if (!px) return;
  GLFWimage img{w, h, px};
  glfwSetWindowIcon(win, 1, &img);
  stbi_image_free(px);
}

void centre(GLFWwindow* win) {
  GLFWmonitor* mon = glfwGetPrimaryMonitor();
  if (!mon) return;
  const GLFWvidmode* mode = glfwGetVideoMode(mon);
  if (!mode) return;
  int w = 0, h = 0;
  glfwGetWindowSize(win, &w, &h);
  glfwSetWindowPos(win, (mode->width - w) / 2, (mode->height - h) / 2);
}

bool savePNG(const std::string& path, int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  stbi_flip_vertically_on_write(1);
  return stbi_write_png(path.c_str(), w, h, 3, px.data(), w * 3) != 0;
}

void* uploadTexture(const Bitmap& bm) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, bm.w, bm.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, bm.rgba.data());
  return reinterpret_cast<void*>(static_cast<intptr_t>(tex));
}

// The background's still layer (base and glows) kept in a framebuffer
// object and copied into each frame in place of clearing it: a straight
// copy costs about what a clear does, where drawing the same layer as
// blended triangles costs more (measured under a software renderer: about
// 12 % against 19 % of a core for the idle window).
// The entry points beyond OpenGL 1.1 come through GLFW, so this works the
// same with any loader; without them the widget draws the layer itself.
class StillLayer {
 public:
  using GenFn = void(APIENTRY*)(GLsizei, GLuint*);
  using DelFn = void(APIENTRY*)(GLsizei, const GLuint*);
  using BindFn = void(APIENTRY*)(GLenum, GLuint);
  using AttachFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
  using StatusFn = GLenum(APIENTRY*)(GLenum);
  using BlitFn = void(APIENTRY*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
  static constexpr GLenum kFramebuffer = 0x8D40, kRead = 0x8CA8, kDraw = 0x8CA9, kColor0 = 0x8CE0,
                          kComplete = 0x8CD5;

  StillLayer() {
    gen_ = reinterpret_cast<GenFn>(glfwGetProcAddress("glGenFramebuffers"));
    del_ = reinterpret_cast<DelFn>(glfwGetProcAddress("glDeleteFramebuffers"));
    bind_ = reinterpret_cast<BindFn>(glfwGetProcAddress("glBindFramebuffer"));
    attach_ = reinterpret_cast<AttachFn>(glfwGetProcAddress("glFramebufferTexture2D"));
    status_ = reinterpret_cast<StatusFn>(glfwGetProcAddress("glCheckFramebufferStatus"));
    blit_ = reinterpret_cast<BlitFn>(glfwGetProcAddress("glBlitFramebuffer"));
  }
  StillLayer(const StillLayer&) = delete;
  StillLayer& operator=(const StillLayer&) = delete;
  ~StillLayer() { release(); }

  bool available() const { return gen_ && del_ && bind_ && attach_ && status_ && blit_; }

  // Makes the layer for a w × h framebuffer from the widget's pixels.
  bool update(const background& bg, int w, int h, float scale) {
    if (w == w_ && h == h_ && fbo_) return true;
    release();
    if (!available() || w <= 0 || h <= 0) return false;
    Bitmap bm = bg.backdrop(w, h, scale);
    // GL rows run bottom to top; store them so, and the copy needs no flip.
    std::vector<uint8_t> rows(bm.rgba.size());
    const size_t stride = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
      std::copy_n(&bm.rgba[static_cast<size_t>(h - 1 - y) * stride], stride, &rows[static_cast<size_t>(y) * stride]);
    glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    gen_(1, &fbo_);
    bind_(kFramebuffer, fbo_);
    attach_(kFramebuffer, kColor0, GL_TEXTURE_2D, tex_, 0);
    const bool ok = status_(kFramebuffer) == kComplete;
    bind_(kFramebuffer, 0);
    if (!ok) {
      release();
      return false;
    }
    w_ = w;
    h_ = h;
    return true;
  }

  void copyIntoFrame() {
    bind_(kRead, fbo_);
    bind_(kDraw, 0);
    blit_(0, 0, w_, h_, 0, 0, w_, h_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_(kRead, 0);
  }

 private:
  void release() {
    if (fbo_) del_(1, &fbo_);
    if (tex_) glDeleteTextures(1, &tex_);
    fbo_ = tex_ = 0;
    w_ = h_ = 0;
  }
  GenFn gen_ = nullptr;
  DelFn del_ = nullptr;
  BindFn bind_ = nullptr;
  AttachFn attach_ = nullptr;
  StatusFn status_ = nullptr;
  BlitFn blit_ = nullptr;
  GLuint fbo_ = 0, tex_ = 0;
  int w_ = 0, h_ = 0;
};

// Units to ImGui coordinates: the content scale, less what the framebuffer
// already scales (ImGui works in window coordinates).
float windowScale(GLFWwindow* win) {
  float xs = 1, ys = 1;
  glfwGetWindowContentScale(win, &xs, &ys);
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(win, &w, &h);
  glfwGetFramebufferSize(win, &fw, &fh);
  float fb = (w > 0 && fw > 0) ? static_cast<float>(fw) / w : 1.f;
  float s = xs / fb;
  return s > 0.25f ? s : 1.f;
}

}  // namespace

int runWindow(const WindowOptions& opts) {
  if (!glfwInit()) {
    std::fprintf(stderr, "zavro_check: no display for the window\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);  // HiDPI: sizes are in units
  GLFWwindow* win = glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr);
  if (!win) {
    glfwTerminate();
    std::fprintf(stderr, "zavro_check: could not create the window\n");
    return 1;
  }
  glfwMakeContextCurrent(win);
  glfwSwapInterval(1);
  setIcon(win);
  centre(win);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no preference file beside the program
  const float scale = windowScale(win);
  setUiScale(scale);
  if (!opts.bare) {
    if (loadFonts(io.Fonts, scale)) io.FontDefault = zvTheme::font({}, zvTheme::size("text"));
    zvTheme::applyToImGui();
  }
  ImGui_ImplGlfw_InitForOpenGL(win, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  setTextureUploader(uploadTexture, [](void* tex) {
    GLuint t = static_cast<GLuint>(reinterpret_cast<intptr_t>(tex));
    if (t) glDeleteTextures(1, &t);
  });

  UiQueue queue;
  queue.setWaker([] { glfwPostEmptyEvent(); });
  setFrameWaker([] { glfwPostEmptyEvent(); });

  std::shared_ptr<Stack> root;
  std::shared_ptr<background> bg;
  std::jthread barePacer;
  if (opts.bare) {
    barePacer = std::jthread([](std::stop_token st) {
      while (!st.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requestFrame();
      }
    });
  } else {
    bg = newBackground();
    std::vector<ObjectPtr> layers{bg};
    if (opts.content)
      if (auto c = opts.content(queue)) layers.push_back(std::move(c));
    root = std::make_shared<Stack>(std::move(layers));
  }
  InputRouter router;
  std::optional<StillLayer> still;
  still.emplace();

  glfwShowWindow(win);
  int frames = 0;
  const auto started = std::chrono::steady_clock::now();
  auto lastFrame = started - kMinFrameGap;
  while (!glfwWindowShouldClose(win)) {
    if (!takeFrameRequest()) glfwWaitEventsTimeout(kIdleWaitSec);
    std::this_thread::sleep_until(lastFrame + kMinFrameGap);
    glfwPollEvents();
    takeFrameRequest();
    lastFrame = std::chrono::steady_clock::now();
    queue.drain();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(win, &fbw, &fbh);
    const bool stillCopied =
        bg && still->update(*bg, fbw, fbh, scale * (io.DisplaySize.x > 0 ? fbw / io.DisplaySize.x : 1.f));
    if (bg) bg->setStillLayerExternal(stillCopied);
    if (root) {
      root->Move({});
      root->Resize({io.DisplaySize.x / scale, io.DisplaySize.y / scale});
      Painter painter(ImGui::GetBackgroundDrawList(), scale);
      root->paint(painter, {});
      router.route(painter, io, scale);
    }
    ImGui::Render();

    glViewport(0, 0, fbw, fbh);
    if (stillCopied) {
      still->copyIntoFrame();
    } else {
      glClearColor(kBg[0], kBg[1], kBg[2], kBg[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    ++frames;
    const bool hookDone = opts.onFrame && opts.onFrame(frames);
    bool timeUp = opts.closeAfterSeconds > 0 &&
                  std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(opts.closeAfterSeconds);
    if ((opts.closeAfterFrames > 0 && frames >= opts.closeAfterFrames) || timeUp || hookDone) {
      if (!opts.screenshotPath.empty()) savePNG(opts.screenshotPath, fbw, fbh);
      glfwSetWindowShouldClose(win, GLFW_TRUE);
    }
    glfwSwapBuffers(win);
  }

  // Animations stop before the window they wake goes away.
  if (bg) bg->stopAnimation();
  barePacer = {};
  still.reset();
  setFrameWaker({});
  root.reset();
  bg.reset();
  clearIconCache([](void* tex) {
    GLuint t = static_cast<GLuint>(reinterpret_cast<intptr_t>(tex));
    if (t) glDeleteTextures(1, &t);
  });
  setTextureUploader({});
  unloadFonts();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(win);
  glfwTerminate();
  return 0;
}

}  // namespace zv::gui
