# The window's last fall-back face, built into the program so that Latin, Russian and the
# screens' symbols are drawn on a system without any suitable font: DejaVu Sans (free, its
# licence is packaging/licenses/dejavu-fonts.txt), cut down to what the start-up set needs plus
# the punctuation and signs of Russian text. Made at build time from Debian's fonts-dejavu-core
# with pyftsubset (Debian's fonttools); without pyftsubset the whole face is built in.
# Defines the library zel_fallback_face with zel_launcher::fallback_face().
set(ZEL_FALLBACK_FACE "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH
    "The font file the built-in fall-back face is cut from (DejaVu Sans)")
if(NOT EXISTS "${ZEL_FALLBACK_FACE}")
  message(FATAL_ERROR "ZEL_FALLBACK_FACE: ${ZEL_FALLBACK_FACE} is missing (Debian: fonts-dejavu-core; "
                      "elsewhere DejaVuSans.ttf from dejavu-fonts)")
endif()
find_program(ZEL_PYFTSUBSET pyftsubset)

set(face ${CMAKE_CURRENT_BINARY_DIR}/fallback_face.ttf)
if(ZEL_PYFTSUBSET)
  # Printable Latin-1 and Latin Extended-A, the Cyrillic blocks the atlas bakes at start-up,
  # dashes, quotes, bullet, ellipsis and angle quotes, the euro and rouble signs, numero sign,
  # trade mark, the black circle and the replacement character. The layout tables go: the
  # atlas draws single glyphs and never reads them.
  set(chars U+0020-007E U+00A0-017F U+0400-052F U+2010-2027 U+2030-203A U+20AC U+20BD U+2116
            U+2122 U+25CF U+FFFD)
  string(REPLACE ";" "," chars "${chars}")
  add_custom_command(OUTPUT ${face}
    COMMAND ${ZEL_PYFTSUBSET} ${ZEL_FALLBACK_FACE} --unicodes=${chars}
            --drop-tables+=GDEF,GPOS,GSUB,MATH,FFTM --output-file=${face}
    DEPENDS ${ZEL_FALLBACK_FACE}
    COMMENT "Cutting the fall-back face from ${ZEL_FALLBACK_FACE}"
    VERBATIM)
else()
  message(STATUS "pyftsubset not found: the whole of ${ZEL_FALLBACK_FACE} is built in")
  add_custom_command(OUTPUT ${face}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZEL_FALLBACK_FACE} ${face}
    DEPENDS ${ZEL_FALLBACK_FACE}
    VERBATIM)
endif()

set(source ${CMAKE_CURRENT_BINARY_DIR}/fallback_face.cpp)
add_custom_command(OUTPUT ${source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${face} -DOUTPUT=${source} -DHEADER=main/fallback_face.hpp
          -DFUNCTION=fallback_face -P ${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake
  DEPENDS ${face} ${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake
  VERBATIM)
add_library(zel_fallback_face STATIC ${source})
target_include_directories(zel_fallback_face PUBLIC ${PROJECT_SOURCE_DIR}/launcher/src)
