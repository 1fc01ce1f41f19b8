# The window icon's pixels for Linux, where the window sets its own icon: made at build time
# from the committed PNGs (packaging/icon/zel-16.png, zel-32.png, zel-48.png, drawn by
# make_icon.py) by packaging/icon/window_icon.py, into ${ZEL_WINDOW_ICON_DIR}/main/window_icon.inc,
# which window.cpp includes as "main/window_icon.inc". Windows takes the executable's icon
# resource instead and includes nothing, so launcher/CMakeLists.txt includes this file on Linux
# alone and a Windows build (mingw or MSVC) needs no Python.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZEL_WINDOW_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(icon_script ${PROJECT_SOURCE_DIR}/packaging/icon/window_icon.py)
set(icon_pngs)
foreach(size 16 32 48)
  list(APPEND icon_pngs ${PROJECT_SOURCE_DIR}/packaging/icon/zel-${size}.png)
endforeach()
set(ZEL_WINDOW_ICON ${ZEL_WINDOW_ICON_DIR}/main/window_icon.inc)
add_custom_command(OUTPUT ${ZEL_WINDOW_ICON}
  COMMAND Python3::Interpreter ${icon_script} ${ZEL_WINDOW_ICON} ${icon_pngs}
  DEPENDS ${icon_script} ${icon_pngs}
  COMMENT "Writing the window icon's pixels from packaging/icon"
  VERBATIM)
