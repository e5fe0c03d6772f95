cmake_minimum_required(VERSION 3.25)
# Fails when a service source includes a widget header. Services are shared
# by screens and tests alike; a widget inside one ties every user to a
# QApplication. Run by the build for every library that is not a screen
# library, over its own sources.
#   -DTARGET=<name> -DSTAMP=<file> -DSOURCES=<a;b;c> -DHEADER_LIST=<file>
file(STRINGS "${HEADER_LIST}" PND_WIDGET_HEADERS)
set(offenders "")
foreach(src IN LISTS SOURCES)
  if(NOT EXISTS "${src}")
    continue()
  endif()
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    # <QtWidgets/...>, <QtWidgets>, and the class headers of the widgets
    # module (<QWidget>, <QDialog>, <QLabel>, ...), read from the list the build made.
    if(line MATCHES "[<\"]QtWidgets[/>]")
      list(APPEND offenders "${src}: ${line}")
    elseif(line MATCHES "[<\"](Q[A-Za-z]+)>")
      if(CMAKE_MATCH_1 IN_LIST PND_WIDGET_HEADERS)
        list(APPEND offenders "${src}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "${TARGET} is a service library and must not include widget headers "
                      "(move the screen code into the module's ui/ folder):\n  ${text}")
endif()
file(WRITE "${STAMP}" "ok\n")
