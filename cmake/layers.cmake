# The layers of src/: each top folder is an object library that sees only itself and the folders
# below it. Its include root is a folder of links to exactly those folders (layers/<folder>/ in
# the build tree), so an include that climbs a layer names a file the compiler cannot find.

# Libraries, compile options and definitions every layer and the core's users share.
add_library(tessellar_dependencies INTERFACE)
target_compile_definitions(tessellar_dependencies INTERFACE TESSELLAR_VERSION="0.4.1-beta.1")
target_link_libraries(tessellar_dependencies INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt SQLite::SQLite3 CURL::libcurl
  OpenSSL::Crypto libzip::zip simdjson::simdjson PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::LIBARCHIVE PkgConfig::ICU
  PkgConfig::GIO Threads::Threads ${CMAKE_DL_LIBS})

set(TESSELLAR_LAYERS "")

# tessellar_layer(<folder> [BELOW <layer>...]): the object library tessellar_<folder> of
# src/<folder>/ (the shell implementations excepted), seeing the layers named and all they see.
function(tessellar_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "BELOW")
  set(sees ${folder})
  foreach(below ${layer_BELOW})
    list(APPEND sees ${TESSELLAR_SEES_${below}})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set(TESSELLAR_SEES_${folder} ${sees} PARENT_SCOPE)

  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${view} ${view}/*)
  foreach(entry ${present})
    if(NOT entry IN_LIST sees)
      file(REMOVE ${view}/${entry})  # removes the link, never what it leads to
    endif()
  endforeach()
  foreach(seen ${sees})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${view}/${seen} SYMBOLIC)
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/shell/(gtk|headless)/")
  add_library(tessellar_${folder} OBJECT ${sources})
  target_include_directories(tessellar_${folder} PRIVATE ${view})
  set(below_targets ${layer_BELOW})
  list(TRANSFORM below_targets PREPEND tessellar_)
  target_link_libraries(tessellar_${folder} PUBLIC tessellar_dependencies ${below_targets})
  # Compiled in batches, a layer parses its common headers once per batch, at about a third of
  # the CPU. Names a file keeps to itself must then be unique in its namespace across the layer.
  if(TESSELLAR_CORE_UNITY_BUILD)
    set_target_properties(tessellar_${folder} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSELLAR_CORE_UNITY_BUILD})
  endif()
  set(TESSELLAR_LAYERS ${TESSELLAR_LAYERS} ${folder} PARENT_SCOPE)
endfunction()

# Bottom up; a layer names the layers right below it.
tessellar_layer(support)
tessellar_layer(logs BELOW support)
tessellar_layer(error BELOW logs)
tessellar_layer(shell BELOW error)
tessellar_layer(db BELOW shell)
tessellar_layer(config BELOW shell)
tessellar_layer(toolchain BELOW shell)
tessellar_layer(commands BELOW shell)
tessellar_layer(executor BELOW db config toolchain commands)
tessellar_layer(services BELOW executor)
tessellar_layer(lifecycle BELOW executor)
tessellar_layer(lib BELOW services lifecycle)

# The core: every layer's objects in one library, for the shells, the tests and the benchmarks,
# which include from the root of src/.
add_library(tessellar_core STATIC)
foreach(layer ${TESSELLAR_LAYERS})
  target_sources(tessellar_core PRIVATE $<TARGET_OBJECTS:tessellar_${layer}>)
endforeach()
target_include_directories(tessellar_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessellar_core PUBLIC tessellar_dependencies)
