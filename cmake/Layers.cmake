# The layers of the program, enforced at configure time.
#
# Every library of ours (vd_*) declares here which of our libraries it may link,
# following the picture in README.md: platform and geometry at the bottom, the
# shell's contract above the platform, texture and overlay above that, display
# above them, the shell on top; the scene beside the shell, on the contract.
# veldrane_check_layers() then fails the configuration when
#   - a vd_* library has no entry here (a new folder must say where it sits),
#   - a library links one of ours it may not (an edge that points up or
#     sideways), or
#   - a source or header in a library's folder includes a header from the
#     folder of a library it may not reach (itself and what it may link,
#     directly or through those).
# Executables (the program, tools, tests, benchmarks) stand on top and may link
# anything.

set(VELDRANE_LAYER_vd_image "")
set(VELDRANE_LAYER_vd_platform vd_image)
set(VELDRANE_LAYER_vd_geometry "")
set(VELDRANE_LAYER_vd_shell_contract vd_platform)
set(VELDRANE_LAYER_vd_texture vd_shell_contract vd_platform)
set(VELDRANE_LAYER_vd_overlay vd_texture vd_shell_contract vd_geometry vd_platform)
set(VELDRANE_LAYER_vd_display vd_texture vd_overlay vd_shell_contract vd_platform)
set(VELDRANE_LAYER_vd_shell vd_display vd_texture vd_overlay vd_shell_contract vd_platform)
set(VELDRANE_LAYER_vd_resources vd_platform)
set(VELDRANE_LAYER_vd_scene_data vd_geometry)
set(VELDRANE_LAYER_vd_scene vd_overlay vd_texture vd_geometry vd_scene_data vd_shell_contract
    vd_resources vd_platform)
# Libraries of the asset generators.
set(VELDRANE_LAYER_vd_rcscript "")
set(VELDRANE_LAYER_vd_texgen "")

# All targets defined in dir and below.
function(_veldrane_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _veldrane_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Our libraries that target links, directly.
function(_veldrane_linked_libraries target out)
  set(result "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(items ${target} ${property})
    if(NOT items)
      continue()
    endif()
    foreach(item ${items})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(item MATCHES "^vd_")
        list(APPEND result ${item})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# What library may reach: itself and the closure of its allowed links.
function(_veldrane_reachable library out)
  set(reach ${library})
  set(queue ${VELDRANE_LAYER_${library}})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND queue ${VELDRANE_LAYER_${next}})
    endif()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# The library whose folder is the longest prefix of path ("" for none).
function(_veldrane_owner path folders out)
  set(owner "")
  set(best -1)
  foreach(entry ${folders})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 f)
    list(GET pair 1 lib)
    string(LENGTH "${f}/" length)
    string(SUBSTRING "${path}" 0 ${length} prefix)
    if(prefix STREQUAL "${f}/" AND length GREATER best)
      set(best ${length})
      set(owner ${lib})
    endif()
  endforeach()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(veldrane_check_layers)
  _veldrane_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(libraries "")
  set(folders "")
  set(errors "")
  foreach(target ${targets})
    if(NOT target MATCHES "^vd_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "LIBRARY$")
      continue()
    endif()
    if(NOT DEFINED VELDRANE_LAYER_${target})
      list(APPEND errors "${target} has no layer: add VELDRANE_LAYER_${target} to cmake/Layers.cmake")
      continue()
    endif()
    list(APPEND libraries ${target})
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    set(_folder_of_${target} ${folder})
    list(APPEND folders "${folder}=${target}")
    _veldrane_linked_libraries(${target} linked)
    foreach(dep ${linked})
      if(NOT dep IN_LIST VELDRANE_LAYER_${target})
        list(APPEND errors "${target} links ${dep}, which is not below it")
      endif()
    endforeach()
  endforeach()

  # Include check: a library's sources and every header in its folder (and in
  # its subfolders that hold no library of their own) against the libraries it
  # may reach. A file belongs to the library whose folder is the longest prefix of
  # its path; so does a header named in an include.
  foreach(target ${libraries})
    _veldrane_reachable(${target} reach)
    set(folder ${_folder_of_${target}})
    if(folder MATCHES "^(\\.\\.|/)")
      continue() # generated sources outside the tree
    endif()
    # The library's own sources and the headers in its folder.
    file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${PROJECT_SOURCE_DIR}/${folder}/${source})
      endif()
      if(source MATCHES "\\.(cpp|h)$" AND EXISTS ${source})
        list(APPEND files ${source})
      endif()
    endforeach()
    foreach(file ${files})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
      _veldrane_owner("${rel}" "${folders}" file_owner)
      if(NOT file_owner STREQUAL target)
        continue()
      endif()
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      foreach(line ${includes})
        string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
        _veldrane_owner("${header}" "${folders}" owner)
        if(owner AND NOT owner IN_LIST reach)
          list(APPEND errors "${rel} (${target}) includes ${header} (${owner}), which is not below it")
        endif()
      endforeach()
    endforeach()
  endforeach()

  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "The libraries' dependencies must point down:\n  ${text}")
  endif()
endfunction()
