/*
 * Checks how conda's own records are read and how an environment's detail document goes to JSON
 * and back. parse_package_json and parse_conda_history take sloppy input and fill the gaps, while
 * read_env_detail refuses a missing, repeated or wrongly typed field and returns a message. The
 * helpers flatten parsed structures into one string, so a table row can hold an input beside its
 * whole expected result. The document that write_env_detail produces is also the one
 * read_env_detail has to take back.
 */
#include "services/dashboard/conda/discovery/conda_meta.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/json_record.hpp"
#include "support/json_text.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

// name|version|build|channel|size|depends joined by ";" — or "absent".
std::string summary(const std::optional<CondaPackageInfo>& package) {
  if (!package) return "absent";
  std::string depends;
  // The separator is added only once something has been collected, so a package without
  // dependencies ends in an empty last field.
  for (const auto& spec : package->depends) depends += (depends.empty() ? "" : ";") + spec;
  return fmt::format("{}|{}|{}|{}|{}|{}", package->name, package->version, package->build, package->channel,
                     package->size_bytes, depends);
}

TEST(CondaMeta, PackageRecordsAreReadLeniently) {
  const auto folder = testing::make_temp_dir("meta");
  struct Case {
    const char* file;
    std::string text;
    const char* expected;
  };
  // Text is trimmed, the channel is cut at its slash, and blank or non-string dependencies are
  // dropped. A blank or missing name falls back to the file name without .json, even when the JSON
  // is no object: 42 in number.json gives "number||||0|". Scalars keep their JSON spelling, as
  // 4200.0 does. A size must be a non-negative whole number, as a number or as text: "+42" gives
  // 42, while 4200.0, "-42" and "42 bytes" give 0. Only unparsable JSON or text that isn't UTF-8
  // loses the record.
  const Case cases[] = {
      {"numpy-1.26.4-py311h_0.json",
       R"({"name":" numpy ","version":"1.26.4","build":"py311h_0","channel":"conda-forge/osx-64","size":123,)"
       R"("depends":["python >=3.11","",5," six "],"license":"BSD"})",
       "numpy|1.26.4|py311h_0|conda-forge|123|python >=3.11;six"},
      {"foo-1.0-0.json", R"({"name":"   ","version":true})", "foo-1.0-0|true|||0|"},
      {"seven.json", R"({"name":7,"version":1.5,"build":4200.0})", "7|1.5|4200.0||0|"},
      {"array-1-0.json", "[1, 2]", "array-1-0||||0|"},
      {"number.json", "42", "number||||0|"},
      {"broken.json", R"({"name": "x")", "absent"},
      {"latin1.json", "{\"name\": \"caf\xe9\"}", "absent"},
      {"strings.json", R"({"name":"a","size":"+42","depends":"python"})", "a||||42|"},
      {"negative.json", R"({"name":"a","size":"-42"})", "a||||0|"},
      {"fraction.json", R"({"name":"a","size":4200.0})", "a||||0|"},
      {"words.json", R"({"name":"a","size":"42 bytes"})", "a||||0|"},
      {"largest.json", R"({"name":"a","size":18446744073709551615})", "a||||1.8446744073709552e+19|"},
      {"signed.json", R"({"name":"a","size":-1})", "a||||0|"},
  };
  for (const auto& c : cases) {
    testing::write_file(folder / c.file, c.text);
    EXPECT_EQ(summary(parse_package_json(folder / c.file)), c.expected) << c.file;
  }
  EXPECT_EQ(summary(parse_package_json(folder / "missing.json")), "absent");

  // The JSON is valid but has no name, so the file name would have to supply it. The byte 0xff
  // can't occur in UTF-8, and the record is dropped.
  const fs::path not_utf8_name = folder / "bad\xff-1.0-0.json";
  testing::write_file(not_utf8_name, R"({"version":"1"})");
  EXPECT_EQ(summary(parse_package_json(not_utf8_name)), "absent");
}

std::string transactions_text(std::string_view history) {
  std::string text;
  for (const auto& t : parse_conda_history(history)) {
    std::string specs;
    for (const auto& spec : t.specs) specs += (specs.empty() ? "" : ",") + spec;
    // An empty date shows as "-" and the command stands in quotes, so empty values stay visible in
    // the expected text.
    text +=
        fmt::format("[{} {} {} '{}' {}]", t.revision, t.date.empty() ? "-" : t.date, t.action, t.raw_command, specs);
  }
  return text;
}

TEST(CondaMeta, HistoryTransactions) {
  // The command decides the action where it names one, as "conda create" does even though packages
  // were added. Without it the package lines decide: only + is install, only - is remove, both are
  // update, neither is unknown. Package lines before any header open revision 1 with no date.
  // Leading plus signs and blanks are stripped, so "++ x" gives x, and a lone + still adds an
  // empty spec. Of two command lines the later one stays.
  const std::pair<const char*, const char*> cases[] = {
      {"==> 2024-01-02 10:00:00 <==\n# cmd: conda create -n geo\n+conda-forge::python-3.11\n",
       "[1 2024-01-02 10:00:00 create 'conda create -n geo' conda-forge::python-3.11]"},
      {"==> d <==\n+a\n-b\n", "[1 d update '' a,b]"},
      {"==> d <==\n-b\n", "[1 d remove '' b]"},
      {"==> d <==\n", "[1 d unknown '' ]"},
      {"==> d <==\n# cmd: conda install x\n+x\n", "[1 d install 'conda install x' x]"},
      {"==> a <==\n==> b <==\n+x\n", "[1 a unknown '' ][2 b install '' x]"},
      {"==><==\n+x\n", "[1 - install '' x]"},
      {"==>\n+x\n", "[1 - install '' x]"},
      {"++ x\n+\n", "[1 - install '' x,]"},
      {"+early\n==> d <==\n# cmd: first\n# cmd: second\n# other comment\n",
       "[1 - install '' early][2 d unknown 'second' ]"},
      {"==> d <==\r\n# cmd: conda create\r\n+x\r\n", "[1 d create 'conda create' x]"},
      {"", ""},
  };
  for (const auto& [history, expected] : cases) EXPECT_EQ(transactions_text(history), expected) << history;
}

TEST(CondaMeta, DetailDocumentLeavesFileListsOutAndReadsBack) {
  // The values follow the field order of the struct; the last list, a and b, holds the files,
  // which must come out as an empty array.
  CondaPackageInfo numpy{"numpy", "1.26", "0", "conda-forge", "BSD", 42.0, "u", {"python"}, {"pandas"}, {"a", "b"}};
  CondaHistoryTransaction created{1, "d", "create", "conda create", {"numpy"}};
  const std::string written = write_env_detail({numpy}, {created});
  EXPECT_EQ(written,
            R"({"packages":[{"name":"numpy","version":"1.26","build":"0","channel":"conda-forge","license":"BSD",)"
            R"("sizeBytes":42.0,"url":"u","depends":["python"],"requiredBy":["pandas"],"files":[]}],)"
            R"("historyTransactions":[{"revision":1,"date":"d","action":"create","rawCommand":"conda create",)"
            R"("specs":["numpy"]}]})");
  const auto read = read_env_detail(written);
  // Stops here on failure, because the lines below dereference the result.
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->packages.size(), 1u);
  EXPECT_EQ(read->packages[0].required_by, std::vector<std::string>{"pandas"});
  EXPECT_TRUE(read->packages[0].files.empty());
  EXPECT_EQ(read->history_transactions.at(0).raw_command, "conda create");
}

TEST(CondaMeta, DetailDocumentIsReadStrictly) {
  // A record may also be a plain array with its ten values in field order; this one checks that
  // form.
  const std::string package = R"(["n","v","b","c","l",1,"u",[],[],[]])";
  // 4294967295 is the largest 32-bit unsigned value; the cases below go one past it and below zero
  // to get the range error.
  const std::string transaction = R"({"revision":4294967295,"date":"","action":"x","rawCommand":"","specs":[]})";
  // An empty second value means the document is accepted. The first row shows that an unknown key
  // is ignored, the second that the whole document may be a two-element array. The doubled braces
  // are fmt's escape for literal ones.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format(R"({{"packages":[{}],"historyTransactions":[{}],"other":1}})", package, transaction), ""},
      {fmt::format(R"([[{}],[]])", package), ""},
      {R"({"packages":[]})", "missing field `historyTransactions`"},
      {R"({"packages":[],"packages":[],"historyTransactions":[]})", "duplicate field `packages`"},
      {R"({"packages":[{"name":"n"}],"historyTransactions":[]})", "missing field `version`"},
      {R"({"packages":[["n"]],"historyTransactions":[]})",
       "invalid length 1, expected struct CondaPackageInfo with 10 elements"},
      {R"({"packages":[],"historyTransactions":[{"revision":4294967296,"date":"","action":"","rawCommand":"","specs":[]}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"packages":[],"historyTransactions":[{"revision":-1,"date":"","action":"","rawCommand":"","specs":[]}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"packages":{},"historyTransactions":[]})", "invalid type: map, expected a sequence"},
      {R"([[]])", "invalid length 1, expected struct EnvDetail with 2 elements"},
      {"not json", "Problem while parsing an atom starting with the letter 'n'"},
  };
  for (const auto& [text, fault] : cases) {
    const auto read = read_env_detail(text);
    EXPECT_EQ(read ? std::string() : read.error(), fault) << text;
  }
}

}  // namespace
}  // namespace tessellar::conda
