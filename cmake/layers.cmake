# The layers of src/: each top folder, and each capability folder of services/, is an object
# library that sees only itself and the folders below it. Its include root is a folder of links to
# exactly those folders (layers/<name>/ in the build tree), so an include that climbs a layer
# names a file the compiler cannot find.

# Libraries, compile options and definitions every layer and the core's users share.
add_library(tessellar_dependencies INTERFACE)
# The version header written from the project version, a support header every layer may read.
target_include_directories(tessellar_dependencies INTERFACE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tessellar_dependencies INTERFACE
  nlohmann_json::nlohmann_json fmt::fmt SQLite::SQLite3 CURL::libcurl
  OpenSSL::Crypto libzip::zip simdjson::simdjson PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::LIBARCHIVE PkgConfig::ICU
  PkgConfig::GIO Threads::Threads ${CMAKE_DL_LIBS})

set(TESSELLAR_LAYERS "")

# tessellar_layer(<folder> [BELOW <folder>...]): the object library of src/<folder>/ (less the
# folders declared as layers before it and the shell implementations), seeing the layers named
# and all they see.
function(tessellar_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "BELOW")
  string(REPLACE "/" "_" name ${folder})
  set(sees ${folder})
  set(below_targets "")
  foreach(below ${layer_BELOW})
    list(APPEND sees ${TESSELLAR_SEES_${below}})
    string(REPLACE "/" "_" below_name ${below})
    list(APPEND below_targets tessellar_${below_name})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set(TESSELLAR_SEES_${folder} ${sees} PARENT_SCOPE)

  # Made afresh at each configuration; the removal takes the links, never what they lead to.
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  foreach(seen ${sees})
    set(inside_another FALSE)
    foreach(other ${sees})
      if(seen MATCHES "^${other}/")
        set(inside_another TRUE)  # the folder's link already shows it
      endif()
    endforeach()
    if(NOT inside_another)
      get_filename_component(parent ${view}/${seen} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${view}/${seen} SYMBOLIC)
    endif()
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/shell/(gtk|headless)/")
  foreach(inner ${TESSELLAR_LAYERS})
    if(inner MATCHES "^${folder}/")
      list(FILTER sources EXCLUDE REGEX "/src/${inner}/")
    endif()
  endforeach()
  add_library(tessellar_${name} OBJECT ${sources})
  target_include_directories(tessellar_${name} PRIVATE ${view})
  target_link_libraries(tessellar_${name} PUBLIC tessellar_dependencies ${below_targets})
  # Compiled in batches, a layer parses its common headers once per batch, at about a third of
  # the CPU. Names a file keeps to itself must then be unique in its namespace across the layer.
  if(TESSELLAR_CORE_UNITY_BUILD)
    set_target_properties(tessellar_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESSELLAR_CORE_UNITY_BUILD})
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
tessellar_layer(lifecycle BELOW executor)

# The capabilities of services/, each including others one way only.
set(conda services/dashboard/conda)
tessellar_layer(services/welcome BELOW executor)
tessellar_layer(${conda}/catalogue BELOW executor)
tessellar_layer(services/dashboard/gee BELOW services/welcome)
tessellar_layer(services/dashboard/cuda BELOW ${conda}/catalogue)
tessellar_layer(${conda}/discovery BELOW services/dashboard/cuda)
tessellar_layer(${conda}/search BELOW ${conda}/discovery)
tessellar_layer(${conda}/environments BELOW ${conda}/discovery services/welcome)
tessellar_layer(${conda}/manifests BELOW ${conda}/environments)
tessellar_layer(${conda}/templates BELOW ${conda}/manifests)
tessellar_layer(${conda} BELOW ${conda}/search ${conda}/templates)
tessellar_layer(services/changing BELOW ${conda}/templates)
tessellar_layer(services/synchronize BELOW services/changing)

tessellar_layer(lib BELOW ${conda} services/synchronize services/dashboard/gee lifecycle)

# The core: every layer's objects in one library, for the shells, the tests and the benchmarks,
# which include from the root of src/.
add_library(tessellar_core STATIC)
foreach(layer ${TESSELLAR_LAYERS})
  string(REPLACE "/" "_" name ${layer})
  target_sources(tessellar_core PRIVATE $<TARGET_OBJECTS:tessellar_${name}>)
endforeach()
target_include_directories(tessellar_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tessellar_core PUBLIC tessellar_dependencies)
