// Who may type on the web view: the token file's checks, the comparison,
// the Host header and the sessions.
#include "web/web_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

// Checks the steps between a browser and the right to type: ReadTokenFile loads the secret,
// ConstantTimeEquals compares it, HostAllowed filters the Host header, and Sessions trades the
// password for a key. The token tests work on real files, since ownership bits, links and
// directories are what decides there; each gets a fresh directory that is removed afterwards. The
// remaining tests need no files and build their inputs in place.
class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qs_test::MakeTempDir("qs_token"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary, so the file is flushed and closed before chmod runs. The explicit
  // chmod gives the exact mode whatever the process's umask is.
  std::string Write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(TokenFileTest, ReadsTheFirstLineOfAFileOnlyItsOwnerMayRead) {
  std::string token;
  std::string why;
  // Only the end of the line is trimmed: the trailing blank and the carriage return go, the blank
  // inside the token stays.
  ASSERT_TRUE(web::ReadTokenFile(Write("good", "s3cret token \r\nsecond line\n", 0600), token, why))
      << why;
  EXPECT_EQ(token, "s3cret token");
  ASSERT_TRUE(web::ReadTokenFile(Write("read-only", "abc", 0400), token, why)) << why;
  EXPECT_EQ(token, "abc");
}

TEST_F(TokenFileTest, RefusesWhatOthersMayReadAndWhatHoldsNoToken) {
  struct Case {
    std::string path;
    std::string why_part;
  };
  // The link's target would be accepted by itself, so the refusal of the link is due to its being
  // a link.
  const std::string good = Write("target", "abc\n", 0600);
  std::filesystem::create_symlink(good, dir_ + "/link");
  std::filesystem::create_directory(dir_ + "/dir");
  // Each mode adds one bit to 0600: group read, others read, or group write, which is refused
  // though it lets nobody else read.
  const Case cases[] = {
      {Write("group", "abc\n", 0640), "mode 0640"},
      {Write("others", "abc\n", 0604), "mode 0604"},
      {Write("group-write", "abc\n", 0620), "mode 0620"},
      {Write("empty", "\n", 0600), "no token"},
      {Write("long", std::string(web::kMaxTokenBytes + 1, 'x'), 0600), "longer"},
      {dir_ + "/link", "link"},
      {dir_ + "/dir", "not a regular file"},
      {dir_ + "/missing", "No such file"},
  };
  for (const Case& c : cases) {
    std::string token = "unchanged";
    std::string why;
    EXPECT_FALSE(web::ReadTokenFile(c.path, token, why)) << c.path;
    EXPECT_NE(why.find(c.why_part), std::string::npos) << c.path << ": " << why;
    EXPECT_EQ(token, "unchanged");
    EXPECT_EQ(why.find("abc"), std::string::npos) << "the token is never told";
  }
}

TEST(ConstantTimeEqualsTest, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(web::ConstantTimeEquals("secret", "secret"));
  for (const char* other : {"", "secre", "secrets", "Secret", "secreT", "xxxxxx"}) {
    EXPECT_FALSE(web::ConstantTimeEquals(other, "secret")) << other;
  }
  EXPECT_FALSE(web::ConstantTimeEquals("", "")) << "no token is no password";
  // The explicit length keeps the zero byte and the x after it. A comparison that stopped at the
  // zero would see six equal characters.
  EXPECT_FALSE(web::ConstantTimeEquals(std::string("secret\0x", 8), "secret"));
}

TEST(HostAllowedTest, OnlyThisMachinesNamesAndTheAllowedOnes) {
  const std::vector<std::string> allowed = {"bbs.example", "192.0.2.7"};
  // The port is ignored and letter case does not matter. An IPv6 address stands in brackets, which
  // keep its own colons apart from the one before the port.
  for (const char* host : {"127.0.0.1:8023", "localhost", "LOCALHOST:80", "[::1]:8023", "[::1]",
                           "bbs.example:8023", "BBS.example", "192.0.2.7:1"}) {
    EXPECT_TRUE(web::HostAllowed(host, allowed)) << host;
  }
  // An allowed name at the front of a longer one is not enough, and nothing but a port may follow
  // the closing bracket.
  for (const char* host : {"", "evil.example", "127.0.0.1.evil.example", "localhost.evil:8023",
                           "[::1", "[::1]x", "bbs.example.evil"}) {
    EXPECT_FALSE(web::HostAllowed(host, allowed)) << host;
  }
}

TEST(SessionsTest, OnlyTheRightPasswordGetsAKeyThatWorksUntilLoggedOut) {
  web::Sessions sessions("password");
  std::string key;
  EXPECT_FALSE(sessions.LogIn("Password", key));
  EXPECT_FALSE(sessions.LogIn("", key));
  ASSERT_TRUE(sessions.LogIn("password", key));
  EXPECT_EQ(key.size(), 64u);
  std::string other;
  ASSERT_TRUE(sessions.LogIn("password", other));
  EXPECT_NE(key, other);
  EXPECT_TRUE(sessions.Check(key));
  EXPECT_FALSE(sessions.Check(""));
  EXPECT_FALSE(sessions.Check("password")) << "the password is no session key";
  EXPECT_FALSE(sessions.Check(key.substr(0, 63)));
  sessions.LogOut(key);
  EXPECT_FALSE(sessions.Check(key));
  EXPECT_TRUE(sessions.Check(other));

  // An empty password turns logging in off altogether, so even the matching empty word gets no
  // key.
  web::Sessions off("");
  EXPECT_FALSE(off.enabled());
  EXPECT_FALSE(off.LogIn("", key));
}

TEST(SessionsTest, TheLeastRecentlyUsedSessionGoesPastTheLimit) {
  web::Sessions sessions("pw");
  std::vector<std::string> keys(web::Sessions::kMaxSessions);
  for (std::string& key : keys) ASSERT_TRUE(sessions.LogIn("pw", key));
  // After this check keys[1] is the one unused for longest, so the login past the limit drops it
  // and not keys[0], the first one made.
  EXPECT_TRUE(sessions.Check(keys[0]));  // used again: no longer the oldest
  std::string newest;
  ASSERT_TRUE(sessions.LogIn("pw", newest));
  EXPECT_FALSE(sessions.Check(keys[1]));
  EXPECT_TRUE(sessions.Check(keys[0]));
  EXPECT_TRUE(sessions.Check(keys[2]));
  EXPECT_TRUE(sessions.Check(newest));
}

}  // namespace
