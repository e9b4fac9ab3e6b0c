#include "client/gui/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "client/gui/ui_queue.h"

extern const unsigned char zv_icon_png[];
extern const std::size_t zv_icon_png_size;

namespace zv::gui {
namespace {

constexpr float kBg[4] = {5 / 255.f, 5 / 255.f, 16 / 255.f, 1.f};
// Under a virtual display the swap interval does not pace frames, so the loop
// paces itself: it sleeps until input or the next animation tick.
constexpr double kIdleWaitSec = 1.0 / 30.0;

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
  ImGui::GetIO().IniFilename = nullptr;  // no preference file beside the program
  ImGui_ImplGlfw_InitForOpenGL(win, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  UiQueue queue;
  queue.setWaker([] { glfwPostEmptyEvent(); });

  glfwShowWindow(win);
  int frames = 0;
  while (!glfwWindowShouldClose(win)) {
    glfwWaitEventsTimeout(kIdleWaitSec);
    queue.drain();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::Render();

    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(win, &fbw, &fbh);
    glViewport(0, 0, fbw, fbh);
    glClearColor(kBg[0], kBg[1], kBg[2], kBg[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    ++frames;
    if (opts.closeAfterFrames > 0 && frames >= opts.closeAfterFrames) {
      if (!opts.screenshotPath.empty()) savePNG(opts.screenshotPath, fbw, fbh);
      glfwSetWindowShouldClose(win, GLFW_TRUE);
    }
    glfwSwapBuffers(win);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(win);
  glfwTerminate();
  return 0;
}

}  // namespace zv::gui
