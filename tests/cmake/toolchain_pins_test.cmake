cmake_minimum_required(VERSION 3.25)
# The platform a build picks its toolchain pins for, and what an override changes. Run with
# `cmake -P`; a failed expectation ends it with an error.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/toolchain_pins.cmake)

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: expected \"${expected}\", got \"${actual}\"")
  endif()
endfunction()

set(conda "https://conda.anaconda.org/conda-forge")
set(sdk "https://dl.google.com/dl/cloudsdk/channels/rapid/downloads/google-cloud-cli-474.0.0")
# system processor | platform | micromamba address | its digest | Cloud SDK address | its digest
set(cases
    "Linux|x86_64|linux-64|${conda}/linux-64/micromamba-2.9.0-0.tar.bz2|8761c382127e6363bd9e0a2451aa3ef90d071a79133f736e2f759a3bf13040dd|${sdk}-linux-x86_64.tar.gz|4af0d83c2c8d9b50fc965b314009259ccf8263c1fc8f07fd5b1bfb24f5f5bec5"
    "Linux|aarch64|linux-aarch64|${conda}/linux-aarch64/micromamba-2.9.0-0.tar.bz2|e705ffeed90ce0659eb546e4b1e1028c9eaf0bc9cc854867b19ac5ce0ba5852f|${sdk}-linux-arm.tar.gz|794710d1f5acdb7e6466e8879b8650fdc87e3debaaefae8f89b22929165440d4"
    "Darwin|x86_64|osx-64|${conda}/osx-64/micromamba-2.9.0-0.tar.bz2|0426ecdc41636d369f57b8fe6acbf4385a69eca45b56d9ee7d3a840a9965d44f|${sdk}-darwin-x86_64.tar.gz|"
    "Darwin|arm64|osx-arm64|${conda}/osx-arm64/micromamba-2.9.0-0.tar.bz2|500f5074feb8d02c4296ef9921c3650ed2874171805a9fbb8fbb53896433646b|${sdk}-darwin-arm.tar.gz|"
    "Linux|riscv64|linux-riscv64|||||"
    "FreeBSD|amd64|freebsd-amd64|||||")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 system)
  list(GET fields 1 processor)
  list(GET fields 2 platform)
  list(GET fields 3 micromamba_url)
  list(GET fields 4 micromamba_sha256)
  list(GET fields 5 cloud_sdk_url)
  list(GET fields 6 cloud_sdk_sha256)
  tessellar_toolchain_platform(${system} ${processor} picked)
  expect_equal("platform of ${system} ${processor}" "${picked}" "${platform}")
  tessellar_toolchain_download(${picked} MICROMAMBA "" "" url sha256)
  expect_equal("micromamba address on ${picked}" "${url}" "${micromamba_url}")
  expect_equal("micromamba digest on ${picked}" "${sha256}" "${micromamba_sha256}")
  tessellar_toolchain_download(${picked} CLOUD_SDK "" "" url sha256)
  expect_equal("Cloud SDK address on ${picked}" "${url}" "${cloud_sdk_url}")
  expect_equal("Cloud SDK digest on ${picked}" "${sha256}" "${cloud_sdk_sha256}")
endforeach()

# An overridden address never keeps the pinned digest; an overridden digest alone keeps the address.
tessellar_toolchain_download(linux-64 MICROMAMBA "https://mirror.example/m.tar.bz2" "" url sha256)
expect_equal("overridden address" "${url}|${sha256}" "https://mirror.example/m.tar.bz2|")
tessellar_toolchain_download(linux-64 MICROMAMBA "https://mirror.example/m.tar.bz2" "abc" url sha256)
expect_equal("overridden address and digest" "${url}|${sha256}" "https://mirror.example/m.tar.bz2|abc")
tessellar_toolchain_download(linux-64 CLOUD_SDK "" "abc" url sha256)
expect_equal("overridden digest" "${url}|${sha256}" "${sdk}-linux-x86_64.tar.gz|abc")
