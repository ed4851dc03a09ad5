/*
 * Holds the direct JSON writer to the text that the tree route gives: a value is encoded once by
 * to_json_text and once by to_json followed by dump_compact, and the bytes must agree. The sample
 * builders fill scan results from a table of texts and a table of doubles, picking rows by index
 * modulo the table's length, so the samples are repeatable and carry awkward values. The last
 * tests drive JsonWriter call by call to pin its commas and its appending to a buffer already in
 * use.
 */
#include "support/json_writer.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "services/dashboard/conda/discovery/conda_cache_revalidation.hpp"
#include "services/dashboard/conda/discovery/conda_scan_cache.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "support/json_record.hpp"

namespace tessellar::support {
namespace {

// Texts that take every road of the string writer: plain, escaped, control bytes, multi-byte
// UTF-8 at its edges, and bytes that are not UTF-8 (a lone continuation, a truncated sequence,
// an overlong form, a surrogate, past U+10FFFF).
const std::vector<std::string> kTexts = {
    "",
    "numpy",
    "quote \" and backslash \\ and slash /",
    "\b\f\n\r\t\x01\x1f\x7f",
    std::string("nul\0inside", 10),
    "环境 café ☃ 𝔾 \xc2\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
    "lone \x80 continuation",
    "truncated \xe4\xb8",
    "overlong \xc0\xaf and \xe0\x80\xaf",
    "surrogate \xed\xa0\x80",
    "beyond \xf4\x90\x80\x80 and \xf5\x80\x80\x80",
    "tail \xff",
};

// Doubles whose text form is delicate: signed zero, values around a switch to exponents, the
// smallest subnormal and the largest finite value. JSON has no number for NaN or infinity, so the
// last two check that both routes write the same substitute.
const std::vector<double> kSizes = {
    0.0,
    -0.0,
    1.0,
    1.5,
    0.1,
    1e-7,
    123456789.125,
    1e15,
    1e16,
    1e21,
    5e-324,
    std::numeric_limits<double>::max(),
    -2.75,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
};

// Builds a package that depends on i alone. For i = 15 the text is row 3 (control bytes), the size
// is row 0, there are three dependencies from text rows 3, 4 and 5, and both required_by and files
// are filled.
conda::CondaPackageInfo package(std::size_t i) {
  const std::string& text = kTexts[i % kTexts.size()];
  conda::CondaPackageInfo info;
  info.name = "pkg-" + std::to_string(i);
  info.version = text;
  info.build = "py311h" + std::to_string(i * 7919) + "_0";
  info.channel = "conda-forge";
  // The suffix puts a cut or invalid sequence in front of ordinary characters, where version has
  // it at the end of the string.
  info.license = text + " licence";
  info.size_bytes = kSizes[i % kSizes.size()];
  info.url = "https://conda.anaconda.org/conda-forge/osx-arm64/" + info.name + ".conda";
  for (std::size_t d = 0; d < i % 4; ++d) info.depends.push_back(kTexts[(i + d) % kTexts.size()] + " >=1.0");
  if (i % 3 == 0) info.required_by = {"python", text};
  if (i % 5 == 0) info.files = {"lib/" + text, "bin/tool"};
  return info;
}

conda::CondaEnvironmentInfo environment(std::size_t index, std::size_t packages) {
  conda::CondaEnvironmentInfo env;
  // Names come from the text table too, so index 12 gives an empty name.
  env.name = index == 0 ? "base" : kTexts[index % kTexts.size()];
  env.python_path = "/Volumes/Disk/miniconda3/envs/" + env.name + "/bin/python";
  env.python_version = "3.11.9";
  env.package_count = static_cast<std::uint32_t>(packages);
  env.location_kind = index % 2 == 0 ? "local" : "sandbox";
  env.is_base = index == 0;
  // Steps of three through fifteen rows reach rows 0, 3, 6, 9 and 12, which are finite; NaN and
  // infinity come in through the packages.
  env.disk_usage_bytes = kSizes[(index * 3) % kSizes.size()];
  env.created_at = index % 2 == 0 ? "" : "2024-03-01T10:00:00Z";
  env.last_used_at = "2024-05-01T09:30:00Z";
  // The offset of 31 per environment starts neighbouring environments at different table rows.
  for (std::size_t i = 0; i < packages; ++i) env.packages.push_back(package(index * 31 + i));
  if (index % 2 == 1) {
    // Odd environments get a history, the others leave it empty. The second entry has the largest
    // 32-bit revision number and an empty list.
    env.history_transactions.push_back({1, "2024-03-01 10:00:00", "create", "conda create -n x", {"python=3.11"}});
    env.history_transactions.push_back({4294967295U, kTexts[index % kTexts.size()], "unknown", "", {}});
  }
  env.requested_specs = {{"python", "python=3.11"}};  // not part of the bridge form
  return env;
}

conda::CondaScanResult scan_result() {
  conda::CondaScanResult result;
  result.volume_name = "Disk ☃";
  result.mount_paths = {"/Volumes/Disk", "/mnt/\xff"};
  for (std::size_t i = 0; i < 3; ++i) {
    conda::CondaInstallationInfo installation;
    installation.root = "/Volumes/Disk/root-" + std::to_string(i);
    installation.conda_version = i == 0 ? "micromamba" : "24.1.2";
    installation.on_removable_media = i == 2;
    // The installations get 2, 3 and 4 environments, the 9 stated in total_envs. The indices i * 4
    // + e do not collide, and only index 0 is a base environment.
    for (std::size_t e = 0; e < 2 + i; ++e) installation.environments.push_back(environment(i * 4 + e, 6 + e * 5));
    result.installations.push_back(std::move(installation));
  }
  result.total_envs = 9;
  result.is_exe = true;
  result.is_env = true;
  return result;
}

// The direct text must be the tree's text byte for byte, and so parse to the same value.
template <class T>
void expect_same_text(const T& value) {
  const std::string direct = to_json_text(value);
  const std::string through_tree = dump_compact(to_json(value));
  EXPECT_EQ(direct, through_tree);
  // Parsing throws on malformed JSON or invalid UTF-8, so this also shows that the direct text is
  // well formed.
  EXPECT_EQ(Json::parse(direct), Json::parse(through_tree));
}

TEST(JsonWriter, AnswersOfTheScanCommandsMatchTheirTreeEncoding) {
  const auto result = scan_result();
  expect_same_text(result);
  // The same result is encoded inside an answer, left out of one, and held through a shared
  // pointer; the default result covers empty lists.
  expect_same_text(conda::CondaCacheLoad{true, false, result});
  expect_same_text(conda::CondaCacheLoad{false, true, std::nullopt});
  expect_same_text(conda::CondaCacheRefresh{true, true, false, std::make_shared<const conda::CondaScanResult>(result)});
  expect_same_text(conda::CondaScanResult{});
}

TEST(JsonWriter, AnAnswerOfMegabytesKeepsWhatTheBufferHeldAndMatchesItsTreeEncoding) {
  // Past the size from which the text grows into fresh buffers advised for huge pages, twice.
  conda::CondaScanResult result = scan_result();
  for (std::size_t e = 0; e < 80; ++e) result.installations[0].environments.push_back(environment(e, 400));
  // The unclosed prefix must survive when the growing text moves to another buffer.
  std::string text = "[7,";
  JsonWriter out(text);
  write_json(out, result);
  const std::string through_tree = dump_compact(to_json(result));
  // Guards the sample itself: if the builders shrink, the test fails here instead of passing
  // without reaching the large sizes.
  ASSERT_GT(through_tree.size(), std::size_t{8} << 20);
  // A plain comparison keeps megabytes of text out of a failure message.
  EXPECT_TRUE(text == "[7," + through_tree);
}

TEST(JsonWriter, StandardValuesMatchTheirTreeEncoding) {
  for (const auto& text : kTexts) {
    SCOPED_TRACE(text);
    expect_same_text(text);
    // The text serves as a key as well as a value, so keys must be escaped and repaired the same
    // way.
    expect_same_text(std::map<std::string, std::string>{{text, text}, {"a", ""}});
  }
  for (const double size : kSizes) expect_same_text(size);
  expect_same_text(std::numeric_limits<std::int64_t>::min());
  expect_same_text(std::numeric_limits<std::uint64_t>::max());
  // The elements of vector<bool> are proxies, not bool objects, so they need their own check.
  expect_same_text(std::vector<bool>{true, false});
  expect_same_text(std::vector<std::optional<std::int32_t>>{std::nullopt, -1, 0});
  expect_same_text(std::vector<std::vector<std::string>>{{}, {"a"}, {}});
  expect_same_text(Json::parse(R"({"nested":[1,-2,3.5,null,{"x":"y\u0001"}],"empty":{}})"));
}

TEST(JsonWriter, PlacesCommasBetweenMembersAndElements) {
  std::string text;
  JsonWriter out(text);
  out.begin_object();
  out.key("a");
  // The inner array is a first element and takes no comma. Closing it must leave the outer array
  // marked as non-empty, so that -1 gets one.
  out.begin_array();
  out.begin_array();
  out.end_array();
  out.integer(-1);
  out.string("");
  out.end_array();
  out.key("b");
  out.begin_object();
  out.end_object();
  out.key("c");
  out.null();
  out.end_object();
  EXPECT_EQ(text, R"({"a":[[],-1,""],"b":{},"c":null})");
}

TEST(JsonWriter, AppendsAfterWhatTheBufferHolds) {
  // The held text already ends in a comma, and the writer must add none before its own first
  // value.
  std::string text = "[7,true,";
  JsonWriter out(text);
  out.begin_array();
  out.boolean(false);
  out.unsigned_integer(3);
  out.end_array();
  EXPECT_EQ(text, "[7,true,[false,3]");
}

}  // namespace
}  // namespace tessellar::support
