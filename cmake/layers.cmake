# The layers of the Ethereum library, lowest first. A folder belongs to the longest entry that
# is its path or a parent of it (ethlib/db/leveldb is part of db, ethlib/core/txpool of core);
# entries joined by "," share a level.
set(ORVANE_ETHLIB_LAYERS
    "log,common" crypto rlp db trie core/types state vm core consensus accounts rpc node ethapi)

# orvane_layer_of(FOLDER OUT_LEVEL OUT_ROOT): level and root folder of an ethlib folder (the path
# below ethlib/).
function(orvane_layer_of folder out_level out_root)
  set(level 0)
  set(best_len -1)
  set(found_level -1)
  set(found_root "")
  foreach(entry ${ORVANE_ETHLIB_LAYERS})
    string(REPLACE "," ";" names "${entry}")
    foreach(name ${names})
      string(LENGTH "${name}" len)
      if((folder STREQUAL name OR folder MATCHES "^${name}/") AND len GREATER best_len)
        set(best_len ${len})
        set(found_level ${level})
        set(found_root "${name}")
      endif()
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  if(found_level LESS 0)
    message(FATAL_ERROR "ethlib/${folder} belongs to no layer: add it to ORVANE_ETHLIB_LAYERS")
  endif()
  set(${out_level} ${found_level} PARENT_SCOPE)
  set(${out_root} "${found_root}" PARENT_SCOPE)
endfunction()

function(orvane_link_closure target out)
  set(seen "")
  set(todo ${target})
  list(LENGTH todo left)
  while(left GREATER 0)
    list(POP_FRONT todo t)
    list(LENGTH todo left)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${t} LINK_LIBRARIES)
    endif()
    if(NOT deps)
      continue()
    endif()
    foreach(d ${deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
      list(APPEND todo ${d})
    endforeach()
    list(LENGTH todo left)
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# orvane_check_layers(): called once every target exists. At configure time no ethlib library
# may link a higher layer, and only the on-disk store may link LevelDB. Every build then checks
# the includes of the library sources (tests are free to use what they link): a folder may
# include its own layer's root folder and the folders of the libraries it links.
function(orvane_check_layers)
  get_property(targets GLOBAL PROPERTY ORVANE_ETHLIB_TARGETS)
  set(manifest "")
  set(sources "")
  foreach(t ${targets})
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}/ethlib" "${dir}")
    orvane_layer_of("${folder}" level root)
    orvane_link_closure(${t} closure)
    set(allowed "${folder}" "${root}")
    foreach(d ${closure})
      if(d STREQUAL "leveldb::leveldb" OR d STREQUAL "ethlib_db_leveldb")
        if(NOT t STREQUAL "ethlib_db_leveldb")
          message(FATAL_ERROR "${t} links LevelDB (through ${d}): only ethlib_db_leveldb may")
        endif()
      endif()
      get_property(is_ethlib TARGET ${d} PROPERTY ORVANE_ETHLIB_FOLDER SET)
      if(NOT is_ethlib)
        continue()
      endif()
      get_target_property(dfolder ${d} ORVANE_ETHLIB_FOLDER)
      orvane_layer_of("${dfolder}" dlevel droot)
      if(dlevel GREATER level)
        message(FATAL_ERROR "${t} (ethlib/${folder}) links ${d} (ethlib/${dfolder}), a higher layer")
      endif()
      list(APPEND allowed "${dfolder}")
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND manifest "${folder}|${allowed}\n")
    file(GLOB files CONFIGURE_DEPENDS "${dir}/*.h" "${dir}/*.cpp")
    list(APPEND sources ${files})
  endforeach()
  set(manifest_file "${CMAKE_BINARY_DIR}/ethlib_layers.txt")
  file(WRITE "${manifest_file}.new" "${manifest}")
  file(COPY_FILE "${manifest_file}.new" "${manifest_file}" ONLY_IF_DIFFERENT)
  set(stamp "${CMAKE_BINARY_DIR}/ethlib_layers.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DROOT=${CMAKE_SOURCE_DIR}
            -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${sources} "${manifest_file}" "${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake"
    COMMENT "Checking the include layering of ethlib"
    VERBATIM)
  add_custom_target(ethlib_layers ALL DEPENDS "${stamp}")
  foreach(t ${targets})
    add_dependencies(${t} ethlib_layers)
  endforeach()
endfunction()

# The include check must refuse what its manifest does not allow: the store layer checked as if
# it linked nothing trips over its use of common.
file(WRITE "${CMAKE_BINARY_DIR}/ethlib_layers_probe.txt" "db|db\n")
add_test(NAME ethlib_layers_refuse_unlinked_include
         COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/ethlib_layers_probe.txt
                 -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${CMAKE_BINARY_DIR}/ethlib_layers_probe.stamp
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake)
set_tests_properties(ethlib_layers_refuse_unlinked_include PROPERTIES
                     PASS_REGULAR_EXPRESSION "ethlib/db/[a-z_]+\\.(h|cpp): ethlib/common is neither")
