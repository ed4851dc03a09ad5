cmake_minimum_required(VERSION 3.25)
# Prints every pinned toolchain archive, one line each: platform, archive, address, digest
# ("-" when none is pinned). Run with `cmake -P`.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain_pins.cmake)
foreach(platform ${TESSELLAR_PINNED_PLATFORMS})
  foreach(archive ${TESSELLAR_PINNED_ARCHIVES})
    set(sha256 "${TESSELLAR_PIN_${archive}_${platform}_SHA256}")
    if(sha256 STREQUAL "")
      set(sha256 -)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                            "${platform} ${archive} ${TESSELLAR_PIN_${archive}_${platform}_URL} ${sha256}")
  endforeach()
endforeach()
