// A whole upgrade against a web server that nobody here wrote: lighttpd
// with HTTP Digest (RFC 7616's form of the challenge: algorithm=MD5
// unquoted) guarding two small CGI programs that play the device, a status
// page and an upgrade request that fetches the image with curl's TFTP client
// and then reports the image's version on the status page. lighttpd runs at
// 127.0.0.2:80 in the test's network namespace, for the length of the test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/wizard.h"
#include "firmware/firmware.h"
#include "tests/net/device_fixture.h"
#include "tests/net/upgrade_support.h"

namespace {

constexpr const char* kLighttpd = "/usr/sbin/lighttpd";

// The status page: the version of the image received, once there is one.
const char kStatusScript[] = R"(#!/bin/sh
version=7.1.4a
[ -s @DIR@/version ] && version=$(cat @DIR@/version)
printf 'Content-Type: text/html\r\n\r\n'
printf '<html><body><table>'
printf '<tr><td>Product Name:</td><td>DUXT6eM</td></tr>'
printf '<tr><td>MAC Address:</td><td>00:0B:82:12:34:56</td></tr>'
printf '<tr><td>Software Version:</td><td>%s</td></tr>' "$version"
printf '<tr><td>Hardware Version:</td><td>1.2</td></tr>'
printf '<tr><td>Serial Number:</td><td>DX6E000123</td></tr>'
printf '</table></body></html>\n'
)";

// The upgrade request: fetches the file that the query names, then takes
// the version text at offset 92 of what arrived (up to its NUL), as the
// device reports it after writing its flash. curl asks for what follows the
// "/" after the address; a device asks for the path with its "/".
const char kUpgradeScript[] = R"(#!/bin/sh
case "$QUERY_STRING" in tftp://*) ;; *) exit 1 ;; esac
url=$(printf '%s' "$QUERY_STRING" | sed 's,^\(tftp://[^/]*\)/,\1//,')
curl -s --max-time 30 -o @DIR@/received.bin "$url"
echo "curl $?" >> @DIR@/upgrade.log
tail -c +93 @DIR@/received.bin | head -c 36 | tr '\000' '\n' | head -n 1 \
  > @DIR@/version
printf 'Content-Type: text/html\r\n\r\n<html><body>Upgrade done</body></html>\n'
)";

const char kConfig[] = R"(server.document-root = "@DIR@/www"
server.bind = "127.0.0.2"
server.port = 80
server.errorlog = "@DIR@/error.log"
server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_accesslog")
accesslog.filename = "@DIR@/access.log"
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "@DIR@/htdigest"
auth.require = ("/admin/" => ("method" => "digest", "realm" => "DUX",
                              "require" => "valid-user"))
cgi.assign = ("/advanced" => "", "/upgrade" => "")
)";

// Writes `text` with every @DIR@ replaced by `dir`.
void WriteFile(const std::string& path, std::string text,
               const std::string& dir, mode_t mode = 0644) {
  for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
    text.replace(at, 5, dir);
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

class StandardServerUpgradeTest : public DeviceTest {
 protected:
  // Starts lighttpd guarding /admin/ with Digest for the user admin, realm
  // DUX and this password.
  void StartServer(const std::string& password) {
    ASSERT_EQ(access(kLighttpd, X_OK), 0)
        << "lighttpd is not installed (scripts/test installs it)";
    const std::string www = dir_ + "/www";
    mkdir(www.c_str(), 0755);
    mkdir((www + "/admin").c_str(), 0755);
    // Its files are written by the CGI programs, which may run as another
    // user than the test.
    chmod(dir_.c_str(), 0777);
    // The user file: admin:DUX:MD5(admin:DUX:password), made by the shell's
    // md5sum, not by the code under test.
    std::string hash;
    {
      std::string command =
          "printf '%s' 'admin:DUX:" + password + "' | md5sum | cut -c1-32";
      FILE* p = popen(command.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char line[64] = "";
      ASSERT_NE(fgets(line, sizeof line, p), nullptr);
      pclose(p);
      hash.assign(line, 32);
    }
    WriteFile(dir_ + "/htdigest", "admin:DUX:" + hash + "\n", dir_);
    WriteFile(www + "/admin/advanced", kStatusScript, dir_, 0755);
    WriteFile(www + "/admin/upgrade", kUpgradeScript, dir_, 0755);
    WriteFile(dir_ + "/lighttpd.conf", kConfig, dir_);
    server_ = StartSubprocess({kLighttpd, "-D", "-f", dir_ + "/lighttpd.conf"},
                              dir_ + "/server.log");
    ASSERT_TRUE(WaitForTcpPort("127.0.0.2", 80, 5000))
        << ReadWholeFile(dir_ + "/server.log");
  }

  void TearDown() override {
    if (server_.pid > 0) StopSubprocess(&server_);
    DeviceTest::TearDown();
  }

  // The status codes of the access log, in order.
  std::vector<std::string> StatusCodes() {
    std::vector<std::string> codes;
    std::istringstream in(ReadWholeFile(dir_ + "/access.log"));
    for (std::string line; std::getline(in, line);) {
      // ... "GET /path HTTP/1.1" 200 123 ...
      size_t quote = line.find("\" ");
      if (quote != std::string::npos)
        codes.push_back(line.substr(quote + 2, 3));
    }
    return codes;
  }

  Subprocess server_;
};

TEST_F(StandardServerUpgradeTest, WholeUpgradeAgainstLighttpdWithDigest) {
  StartServer("admin");
  EXPECT_EXIT(
      {
        alarm(30);  // a wizard left waiting ends here, not at ctest's limit
        ScriptWholeUpgrade("admin");
        RunWizard();
      },
      testing::ExitedWithCode(0),
      "text 103 [0-9]+ 7.1.4a\n.*open 113 DUX@127.0.0.2 Upgrade Successful!\n"
      ".*text 113 1004 7.2.19c\n.*boxes=0\n$");
  StopSubprocess(&server_);
  EXPECT_TRUE(
      SameBytes(ReadWholeFile(dir_ + "/received.bin"),
                std::string(reinterpret_cast<const char*>(gTargetImage.bytes),
                            gTargetImage.size)));
  EXPECT_EQ(ReadWholeFile(dir_ + "/upgrade.log"), "curl 0\n");
  // One refusal, the first request's (no password yet), then every request
  // accepted: the status query, the upgrade request and the status query
  // after the flash.
  EXPECT_EQ(StatusCodes(),
            (std::vector<std::string>{"401", "200", "200", "200"}))
      << ReadWholeFile(dir_ + "/access.log")
      << ReadWholeFile(dir_ + "/error.log");
}

}  // namespace
