# The toolchain archives the first-run bootstrap installs, per platform, each pinned with its
# SHA-256 digest: versioned archives, never "latest", so a digest stays true for its address.
# scripts/check-toolchain-pins.sh downloads each one and checks its digest before a release.

set(TESSELLAR_MICROMAMBA_VERSION 2.9.0)
set(TESSELLAR_CLOUD_SDK_VERSION 474.0.0)

# conda-forge's micromamba package, a bzip2 tar holding bin/micromamba.
set(_conda_forge "https://conda.anaconda.org/conda-forge")
set(TESSELLAR_PIN_MICROMAMBA_linux-64_URL "${_conda_forge}/linux-64/micromamba-${TESSELLAR_MICROMAMBA_VERSION}-0.tar.bz2")
set(TESSELLAR_PIN_MICROMAMBA_linux-64_SHA256 8761c382127e6363bd9e0a2451aa3ef90d071a79133f736e2f759a3bf13040dd)
set(TESSELLAR_PIN_MICROMAMBA_linux-aarch64_URL
    "${_conda_forge}/linux-aarch64/micromamba-${TESSELLAR_MICROMAMBA_VERSION}-0.tar.bz2")
set(TESSELLAR_PIN_MICROMAMBA_linux-aarch64_SHA256 e705ffeed90ce0659eb546e4b1e1028c9eaf0bc9cc854867b19ac5ce0ba5852f)
set(TESSELLAR_PIN_MICROMAMBA_osx-64_URL "${_conda_forge}/osx-64/micromamba-${TESSELLAR_MICROMAMBA_VERSION}-0.tar.bz2")
set(TESSELLAR_PIN_MICROMAMBA_osx-64_SHA256 0426ecdc41636d369f57b8fe6acbf4385a69eca45b56d9ee7d3a840a9965d44f)
set(TESSELLAR_PIN_MICROMAMBA_osx-arm64_URL
    "${_conda_forge}/osx-arm64/micromamba-${TESSELLAR_MICROMAMBA_VERSION}-0.tar.bz2")
set(TESSELLAR_PIN_MICROMAMBA_osx-arm64_SHA256 500f5074feb8d02c4296ef9921c3650ed2874171805a9fbb8fbb53896433646b)

# Google's Cloud CLI, a gzip tar holding google-cloud-sdk/. The macOS archives have no digest
# pinned yet, so a macOS build refuses to install them until a release pins one.
set(_cloud_sdk "https://dl.google.com/dl/cloudsdk/channels/rapid/downloads/google-cloud-cli-${TESSELLAR_CLOUD_SDK_VERSION}")
set(TESSELLAR_PIN_CLOUD_SDK_linux-64_URL "${_cloud_sdk}-linux-x86_64.tar.gz")
set(TESSELLAR_PIN_CLOUD_SDK_linux-64_SHA256 4af0d83c2c8d9b50fc965b314009259ccf8263c1fc8f07fd5b1bfb24f5f5bec5)
set(TESSELLAR_PIN_CLOUD_SDK_linux-aarch64_URL "${_cloud_sdk}-linux-arm.tar.gz")
set(TESSELLAR_PIN_CLOUD_SDK_linux-aarch64_SHA256 794710d1f5acdb7e6466e8879b8650fdc87e3debaaefae8f89b22929165440d4)
set(TESSELLAR_PIN_CLOUD_SDK_osx-64_URL "${_cloud_sdk}-darwin-x86_64.tar.gz")
set(TESSELLAR_PIN_CLOUD_SDK_osx-64_SHA256 "")
set(TESSELLAR_PIN_CLOUD_SDK_osx-arm64_URL "${_cloud_sdk}-darwin-arm.tar.gz")
set(TESSELLAR_PIN_CLOUD_SDK_osx-arm64_SHA256 "")

set(TESSELLAR_PINNED_PLATFORMS linux-64 linux-aarch64 osx-64 osx-arm64)
set(TESSELLAR_PINNED_ARCHIVES MICROMAMBA CLOUD_SDK)

# The platform name of a system and processor as conda names it ("linux-64"); a platform
# without pinned archives keeps its own name, lower-cased ("linux-riscv64").
function(tessellar_toolchain_platform system processor out)
  string(TOLOWER "${system}" system)
  string(TOLOWER "${processor}" processor)
  if(processor MATCHES "^(x86_64|amd64)$")
    set(bits 64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(bits arm)
  endif()
  if(system STREQUAL "linux" AND bits STREQUAL "64")
    set(platform linux-64)
  elseif(system STREQUAL "linux" AND bits STREQUAL "arm")
    set(platform linux-aarch64)
  elseif(system STREQUAL "darwin" AND bits STREQUAL "64")
    set(platform osx-64)
  elseif(system STREQUAL "darwin" AND bits STREQUAL "arm")
    set(platform osx-arm64)
  else()
    set(platform "${system}-${processor}")
  endif()
  set(${out} "${platform}" PARENT_SCOPE)
endfunction()

# The address and digest a build installs for one archive (MICROMAMBA or CLOUD_SDK): each is the
# configure-time override when one is given, else the platform's pin. An overridden address never
# takes the pinned digest, so it is installed only with a digest of its own.
function(tessellar_toolchain_download platform archive override_url override_sha256 out_url out_sha256)
  set(url "${TESSELLAR_PIN_${archive}_${platform}_URL}")
  set(sha256 "${TESSELLAR_PIN_${archive}_${platform}_SHA256}")
  if(NOT override_url STREQUAL "")
    set(url "${override_url}")
    set(sha256 "")
  endif()
  if(NOT override_sha256 STREQUAL "")
    set(sha256 "${override_sha256}")
  endif()
  set(${out_url} "${url}" PARENT_SCOPE)
  set(${out_sha256} "${sha256}" PARENT_SCOPE)
endfunction()
