#include <gtest/gtest.h>

#include "fakes/loopback_server.hpp"
#include "services/welcome/init.hpp"
#include "support/timings.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::welcome {
namespace {

// A download keeps to https redirects, a few of them, stays on this machine when it started on
// a test server, and is refused when its body is larger than its bound, announced or not.
TEST(ToolchainDownload, KeepsToItsRoad) {
  support::Timings no_retries;
  no_retries.toolchain_download.retries = 0;
  support::override_timings(no_retries);
  testing::LoopbackServer server;
  std::string base;
  server.routes().Get("/archive", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(2048, 'a'), "application/octet-stream");
  });
  // No length announced: the bound meets the body as it arrives.
  server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
      const std::string block(1024, 'a');
      for (int i = 0; i < 8; ++i) sink.write(block.data(), block.size());
      sink.done();
      return true;
    });
  });
  server.routes().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(base + "/archive");
  });
  // Followed as it stands, this would leave the machine; it reaches this server, which speaks no TLS.
  server.routes().Get("/off-machine", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://192.0.2.1:" + base.substr(base.rfind(':') + 1) + "/archive");
  });
  server.start();
  base = server.base_url();
  struct Case {
    std::string path;
    std::uint64_t max_bytes;
    std::string error_start;  // empty: the download succeeds
  };
  const std::vector<Case> cases = {
      {"/archive", 4096, ""},
      {"/archive", 1024, "下载失败 (" + base + "/archive): curl: (63) Maximum file size exceeded"},
      {"/chunked", 16384, ""},
      {"/chunked", 4096, "下载失败 (" + base + "/chunked): 超过 4096 字节的上限"},
      {"/to-http", 4096, "下载失败 (" + base + "/to-http): curl: (1) Protocol \"http\" not supported"},
      {"/off-machine", 4096, "下载失败 (" + base + "/off-machine): curl: (35) "},
  };
  const auto folder = tessellar::testing::make_temp_dir("download");
  for (const auto& c : cases) {
    const auto destination = folder / "archive.tar.bz2";
    const auto fetched = curl_download("Micromamba", {base + c.path, "", c.max_bytes}, destination);
    if (c.error_start.empty()) {
      ASSERT_TRUE(fetched) << c.path << ": " << error::display_text(fetched.error());
      EXPECT_EQ(tessellar::testing::read_file(destination), std::string(c.path == "/chunked" ? 8192 : 2048, 'a'));
      std::filesystem::remove(destination);
      continue;
    }
    ASSERT_FALSE(fetched) << c.path;
    EXPECT_TRUE(fetched.error().detail.starts_with(c.error_start)) << fetched.error().detail;
    EXPECT_FALSE(std::filesystem::exists(destination)) << c.path;
  }
}

}  // namespace
}  // namespace tessellar::welcome
