#pragma once

// The variables that drive the stand-ins. An empty one reads as unset: a test that starts the
// application sets every one of them empty first, so that setting one while the application runs
// replaces a value in place and never grows the environment array its threads are reading.

#include <array>
#include <string_view>

namespace standin {

inline constexpr std::array<std::string_view, 38> kVariables = {
    "STANDIN_ADC_LOGIN",
    "STANDIN_ADC_LOGIN_RELEASE",
    "STANDIN_ADC_LOGIN_STDERR",
    "STANDIN_ADC_LOGIN_STDOUT",
    "STANDIN_ADC_TOKEN",
    "STANDIN_CONDA_ENVS",
    "STANDIN_ENV_FAIL",
    "STANDIN_ENV_NO_META",
    "STANDIN_ENV_OMIT",
    "STANDIN_ENV_SLEEP",
    "STANDIN_EXIT",
    "STANDIN_GCLOUD_ACCOUNT_EXIT",
    "STANDIN_GCLOUD_ACCOUNT_STDOUT",
    "STANDIN_GCLOUD_AUTH_LIST_EXIT",
    "STANDIN_GCLOUD_AUTH_LIST_STDOUT",
    "STANDIN_GCLOUD_REVOKE_EXIT",
    "STANDIN_GCLOUD_REVOKE_HANG_MS",
    "STANDIN_GCLOUD_REVOKE_STDERR",
    "STANDIN_GCLOUD_VERSION",
    "STANDIN_GRANDCHILD_ESCAPE",
    "STANDIN_GRANDCHILD_MS",
    "STANDIN_GRANDCHILD_PIDFILE",
    "STANDIN_HANG_ON",
    "STANDIN_LONG_LINE",
    "STANDIN_MAMBA_CREATE",
    "STANDIN_MANIFEST_COPY",
    "STANDIN_NVIDIA_SMI",
    "STANDIN_PIDFILE",
    "STANDIN_PIP_INDEX_CHECK",
    "STANDIN_PYTHON_STDIN_RECORD",
    "STANDIN_PYTHON_STDOUT",
    "STANDIN_RECORD",
    "STANDIN_REPEAT",
    "STANDIN_SEARCH_INDEX",
    "STANDIN_SIGNAL",
    "STANDIN_SLEEP_MS",
    "STANDIN_STDERR",
    "STANDIN_STDOUT",
};

// The variable's value; null when it is unset or empty. A name missing from the list above ends
// the stand-in: a test could not clear it.
const char* variable(std::string_view name);

}  // namespace standin
