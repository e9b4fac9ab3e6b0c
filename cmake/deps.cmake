# Third-party libraries. On Linux they come from Debian packages
# (scripts/setup). The Windows build takes those that have no mingw package
# from ZV_WIN_DEPS, a prefix that scripts/build-windows fills from Debian's
# source packages.

find_package(PkgConfig REQUIRED)

# nlohmann::json is header-only. For mingw, never put /usr/include on the
# include path: it would drag in the host's C library headers.
if(WIN32)
  set(ZV_NLOHMANN_DIR ${PROJECT_BINARY_DIR}/nlohmann-include)
  if(NOT EXISTS ${ZV_NLOHMANN_DIR}/nlohmann)
    file(MAKE_DIRECTORY ${ZV_NLOHMANN_DIR})
    file(CREATE_LINK /usr/include/nlohmann ${ZV_NLOHMANN_DIR}/nlohmann SYMBOLIC)
  endif()
  add_library(zv_json INTERFACE)
  target_include_directories(zv_json SYSTEM INTERFACE ${ZV_NLOHMANN_DIR})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(zv_json INTERFACE)
  target_link_libraries(zv_json INTERFACE nlohmann_json::nlohmann_json)
endif()

set(ZV_WIN_DEPS "" CACHE PATH "Prefix with the mingw builds of curl, glfw and imgui")

if(WIN32)
  if(ZV_WIN_DEPS AND EXISTS ${ZV_WIN_DEPS}/lib/libcurl.a)
    add_library(zv_curl INTERFACE)
    target_include_directories(zv_curl SYSTEM INTERFACE ${ZV_WIN_DEPS}/include)
    target_compile_definitions(zv_curl INTERFACE CURL_STATICLIB)
    target_link_libraries(zv_curl INTERFACE ${ZV_WIN_DEPS}/lib/libcurl.a ws2_32 crypt32 secur32 bcrypt advapi32 normaliz iphlpapi wldap32)
    set(ZV_HAVE_CURL ON)
  else()
    set(ZV_HAVE_CURL OFF)
  endif()
else()
  find_package(CURL REQUIRED)
  add_library(zv_curl INTERFACE)
  target_link_libraries(zv_curl INTERFACE CURL::libcurl)
  set(ZV_HAVE_CURL ON)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()

if(ZV_BUILD_GUI)
  if(WIN32)
    if(ZV_WIN_DEPS AND EXISTS ${ZV_WIN_DEPS}/lib/libglfw3.a AND EXISTS ${ZV_WIN_DEPS}/lib/libimgui.a)
      add_library(zv_imgui INTERFACE)
      target_include_directories(zv_imgui SYSTEM INTERFACE ${ZV_WIN_DEPS}/include ${ZV_WIN_DEPS}/include/imgui ${ZV_WIN_DEPS}/include/stb)
      target_link_libraries(zv_imgui INTERFACE ${ZV_WIN_DEPS}/lib/libimgui.a ${ZV_WIN_DEPS}/lib/libglfw3.a ${ZV_WIN_DEPS}/lib/libstb.a opengl32 gdi32)
    else()
      message(STATUS "Windows GUI libraries not built; window mode off")
      set(ZV_BUILD_GUI OFF)
    endif()
  else()
    find_package(glfw3 3.3 REQUIRED)
    find_package(OpenGL REQUIRED)
    pkg_check_modules(IMGUI REQUIRED imgui)
    # Debian ships the GLFW and OpenGL 3 backends as sources beside the
    # library; they are compiled into our GUI target.
    set(ZV_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
    add_library(zv_imgui STATIC
      ${ZV_IMGUI_BACKENDS}/imgui_impl_glfw.cpp
      ${ZV_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
    target_include_directories(zv_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIRS} /usr/include/imgui/backends)
    target_link_libraries(zv_imgui PUBLIC ${IMGUI_LINK_LIBRARIES} stb glfw OpenGL::GL ${CMAKE_DL_LIBS})
    target_compile_options(zv_imgui PRIVATE -w)
  endif()
endif()

# cpp-httplib serves our own servers and test peers (Linux only).
if(NOT WIN32)
  find_path(ZV_HTTPLIB_INCLUDE httplib.h REQUIRED)
  add_library(zv_httplib INTERFACE)
  target_include_directories(zv_httplib SYSTEM INTERFACE ${ZV_HTTPLIB_INCLUDE})
  target_compile_definitions(zv_httplib INTERFACE CPPHTTPLIB_THREAD_POOL_COUNT=8)
  target_link_libraries(zv_httplib INTERFACE Threads::Threads)
  # Debian ships cpp-httplib compiled (libcpp-httplib.so, built with
  # OpenSSL, zlib and brotli): its pkg-config file gives the library and the
  # same feature defines, without which the class layouts would not match.
  pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
  if(HTTPLIB_FOUND)
    target_link_libraries(zv_httplib INTERFACE PkgConfig::HTTPLIB)
  endif()
endif()
