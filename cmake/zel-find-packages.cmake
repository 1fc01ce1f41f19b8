# The dependencies through their CMake packages, for a build without pkg-config: Windows with
# MSVC and vcpkg (vcpkg.json). The imported targets get the names the pkg-config build gives
# them, so the rest of the build names one set of targets either way.

find_package(CURL REQUIRED)  # config file (vcpkg) or CMake's module
find_package(LibLZMA REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(libdeflate CONFIG REQUIRED)
find_package(httplib CONFIG REQUIRED)

function(zel_package_target name)
  add_library(PkgConfig::${name} INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::${name} INTERFACE ${ARGN})
endfunction()

# Static or shared, whichever the triplet built.
function(zel_first_target out)
  foreach(candidate ${ARGN})
    if(TARGET ${candidate})
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "none of the targets ${ARGN} exists")
endfunction()

zel_first_target(zel_zstd zstd::libzstd zstd::libzstd_static zstd::libzstd_shared)
zel_first_target(zel_deflate libdeflate::libdeflate_static libdeflate::libdeflate_shared)

zel_package_target(CURL CURL::libcurl)
zel_package_target(LZMA LibLZMA::LibLZMA)
zel_package_target(ZSTD ${zel_zstd})
zel_package_target(DEFLATE ${zel_deflate})
zel_package_target(HTTPLIB httplib::httplib)

if(ZEL_BUILD_GUI)
  find_package(glfw3 CONFIG REQUIRED)
  find_package(Freetype REQUIRED)
  find_package(imgui CONFIG REQUIRED)
  zel_package_target(GLFW glfw)
  zel_package_target(FREETYPE Freetype::Freetype)
  zel_package_target(IMGUI imgui::imgui)
  # vcpkg puts the backends' headers beside imgui.h; the launcher adds <includedir>/backends.
  get_target_property(zel_imgui_includes imgui::imgui INTERFACE_INCLUDE_DIRECTORIES)
  list(GET zel_imgui_includes 0 IMGUI_INCLUDEDIR)
endif()
