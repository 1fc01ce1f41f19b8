# What the launcher's packages hold and where it goes (`cmake --install`, CPack), for the one
# version of the top CMakeLists.txt:
#   Windows build: a per-user NSIS installer zel-launcher-<version>-win64-setup.exe (template
#     nsis/NSIS.template.in) and a portable zel-launcher-<version>-win64-portable.zip, each with
#     zel-launcher.exe, its console twin zel-launcher.com and the licence texts in licenses/;
#   Linux build: a Debian package with /usr/bin/zel-launcher, the menu entry, the icon in the
#     hicolor theme and the copyright file.
# scripts/package builds both and runs cpack; the file names are set in cpack-options.cmake.

set(ZEL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZEL_ICON_DIR ${ZEL_PACKAGING_DIR}/icon)

# The licence texts of what is built into the executables, as Debian states them in each
# source's copyright file (the Windows libraries are built from the same Debian sources):
# name=Debian package whose /usr/share/doc/<package>/copyright holds them.
set(ZEL_NOTICES_COMMON imgui=libimgui-dev stb=libstb-dev nlohmann-json=nlohmann-json3-dev)
set(ZEL_NOTICES_WINDOWS
    curl=libcurl4 zlib=libz-mingw-w64 bzip2=libbz2-1.0 xz=liblzma5 zstd=libzstd1
    libdeflate=libdeflate0 glfw=libglfw3 freetype=libfreetype6
    mingw-w64-runtime=mingw-w64-common gcc-runtime=gcc-mingw-w64-base)
set(ZEL_NOTICES_DOC_DIR /usr/share/doc CACHE PATH "Where the Debian packages' copyright files are")

# The project's own notice and the licence texts kept in the repository (those of what is
# built in from elsewhere, such as the fall-back font face).
file(GLOB ZEL_OWN_NOTICES ${ZEL_PACKAGING_DIR}/licenses/*.txt)

if(WIN32)
  set(ZEL_NOTICES ${ZEL_NOTICES_COMMON} ${ZEL_NOTICES_WINDOWS})
else()
  set(ZEL_NOTICES ${ZEL_NOTICES_COMMON})
endif()
set(ZEL_NOTICE_FILES "")
foreach(entry ${ZEL_NOTICES})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 package)
  set(file ${ZEL_NOTICES_DOC_DIR}/${package}/copyright)
  if(EXISTS ${file})
    list(APPEND ZEL_NOTICE_FILES ${name}=${file})
  else()
    # Not a Debian build machine (MSVC with vcpkg): the packages made here would lack the text.
    message(WARNING "No licence text for ${name}: ${file} is missing; packages made from this "
                    "build would lack it")
  endif()
endforeach()

if(TARGET zel-launcher)
  if(WIN32)
    install(TARGETS zel-launcher RUNTIME DESTINATION .)
    if(TARGET zel-launcher-console)
      install(TARGETS zel-launcher-console RUNTIME DESTINATION .)
    endif()
    install(FILES ${ZEL_OWN_NOTICES} DESTINATION licenses)
    foreach(entry ${ZEL_NOTICE_FILES})
      string(REPLACE "=" ";" pair "${entry}")
      list(GET pair 0 name)
      list(GET pair 1 file)
      install(FILES ${file} DESTINATION licenses RENAME ${name}.txt)
    endforeach()
  else()
    install(TARGETS zel-launcher RUNTIME DESTINATION bin)
    install(FILES ${ZEL_PACKAGING_DIR}/linux/zel.desktop DESTINATION share/applications)
    foreach(size 16 24 32 48 64 128 256)
      install(FILES ${ZEL_ICON_DIR}/zel-${size}.png
              DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zel.png)
    endforeach()
    # Debian keeps all of a package's licence texts in one copyright file.
    set(copyright ${CMAKE_BINARY_DIR}/packaging/copyright)
    file(READ ${ZEL_PACKAGING_DIR}/licenses/zel-launcher.txt text)
    file(WRITE ${copyright} "${text}")
    foreach(file ${ZEL_OWN_NOTICES})
      get_filename_component(name ${file} NAME_WE)
      if(NOT name STREQUAL "zel-launcher")
        file(READ ${file} text)
        file(APPEND ${copyright} "\n\n==== ${name} ====\n\n${text}")
      endif()
    endforeach()
    foreach(entry ${ZEL_NOTICE_FILES})
      string(REPLACE "=" ";" pair "${entry}")
      list(GET pair 0 name)
      list(GET pair 1 file)
      file(READ ${file} text)
      file(APPEND ${copyright} "\n\n==== ${name} ====\n\n${text}")
    endforeach()
    install(FILES ${copyright} DESTINATION share/doc/zel-launcher)
  endif()
endif()

# A package holds what was built (and tested): installing builds nothing first.
# scripts/package builds before it packs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(ZEL_BUILD_TESTS AND NOT WIN32)
  # The committed icon files are what their generator makes.
  add_test(NAME packaging.icon COMMAND python3 ${ZEL_ICON_DIR}/make_icon.py --check)
endif()

set(CPACK_PACKAGE_NAME zel-launcher)
set(CPACK_PACKAGE_VENDOR "${ZEL_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop launcher for the products of a zel account: sign-in, install, start")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zel)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${ZEL_PACKAGING_DIR}/cpack-options.cmake)
# CPack looks for NSIS.template.in here first.
set(CPACK_MODULE_PATH ${ZEL_PACKAGING_DIR}/nsis)
# Read by nsis/NSIS.template.in.
set(CPACK_ZEL_PRODUCT_NAME "${ZEL_PRODUCT_NAME}")
set(CPACK_ZEL_COPYRIGHT "${ZEL_COPYRIGHT}")
set(CPACK_ZEL_ICON ${ZEL_ICON_DIR}/zel.ico)
if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PUBLISHER} <packages@zel.example>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\nSigns in to the zel web service, shows the account's products, downloads,\nverifies and unpacks their builds and starts them.")
  # The shared libraries' packages, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
