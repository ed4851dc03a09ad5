#pragma once

#include <optional>

// The account queries of the Google sign-out and detection, answered from environment variables.
// Answers the exit status when it handled this run, nothing otherwise:
//   python -c PROGRAM             standard input appended to STANDIN_PYTHON_STDIN_RECORD;
//                                 prints STANDIN_PYTHON_STDOUT
//   gcloud config get-value account   prints STANDIN_GCLOUD_ACCOUNT_STDOUT, exits
//                                 STANDIN_GCLOUD_ACCOUNT_EXIT (default 0)
//   gcloud auth list --format=json    prints STANDIN_GCLOUD_AUTH_LIST_STDOUT, exits
//                                 STANDIN_GCLOUD_AUTH_LIST_EXIT (default 0)
//   gcloud auth application-default revoke --quiet   sleeps STANDIN_GCLOUD_REVOKE_HANG_MS,
//                                 writes STANDIN_GCLOUD_REVOKE_STDERR, exits
//                                 STANDIN_GCLOUD_REVOKE_EXIT
std::optional<int> answer_account_query(int argc, char** argv);
