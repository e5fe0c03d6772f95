# The allowed include edges between the modules. The build checks every
# library's sources against it (check_module_includes.cmake) and fails on an
# include across any other edge.
#
# The modules, lowest first. A module's services may include the services
# of every module before it; its ui/ may include its own services, what
# those may include, and the ui/ of every module before it (core/ui,
# shell/ui, projects/ui ...). Services never include any ui/. Nothing in a
# module includes runner/ (the program) or the composition root.
set(PND_MODULE_ORDER
  platform
  core
  shell           # the frame, the theme and the widget kit: knows no feature
  ai web skills projects
  account writing service_info
  agent library model_settings transfer sync
  assistant tools dissect world)

# Edges the order does not give, each with the reason, as "<from> <to>"
# (from: a module or <module>/ui; to the same). None today: every edge of
# the tree follows the order.
set(PND_EXTRA_MODULE_EDGES "")

# Names an include can start with that are ours: the modules and the program.
set(PND_INCLUDE_ROOTS ${PND_MODULE_ORDER} runner)

# pnd_allowed_units(<unit> <out>): what <unit> ("projects", "projects/ui")
# may include besides itself.
function(pnd_allowed_units unit out)
  string(REGEX REPLACE "/ui$" "" module "${unit}")
  set(is_ui OFF)
  if(NOT module STREQUAL unit)
    set(is_ui ON)
  endif()
  list(FIND PND_MODULE_ORDER ${module} pos)
  if(pos LESS 0)
    message(FATAL_ERROR "module ${module} is not in PND_MODULE_ORDER (cmake/module_edges.cmake)")
  endif()
  set(allowed "")
  if(is_ui)
    list(APPEND allowed ${module})
  endif()
  if(pos GREATER 0)
    math(EXPR last "${pos} - 1")
    foreach(i RANGE 0 ${last})
      list(GET PND_MODULE_ORDER ${i} below)
      list(APPEND allowed ${below})
      if(is_ui)
        list(APPEND allowed ${below}/ui)
      endif()
    endforeach()
  endif()
  foreach(edge IN LISTS PND_EXTRA_MODULE_EDGES)
    string(REPLACE " " ";" pair "${edge}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(from STREQUAL unit)
      list(APPEND allowed ${to})
    endif()
  endforeach()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()
