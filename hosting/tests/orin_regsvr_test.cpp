// The orin-regsvr tool: exit status and one-line messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "temp_registry.h"

namespace orin::test {
namespace {

// Test fixture that takes dir_, path_, readFile and writeFile from TempRegistry and adds a way to
// run the tool as a child process.
class RegsvrTest : public TempRegistry {
 protected:
  // Runs the tool with `args` and the environment of the test; returns its exit status.
  int run(const std::string& args, std::string* output) {
    const std::string out = dir_ + "/out.txt";
    // Standard output and standard error go to the same file, so the checks see every line the
    // tool printed on either stream. The shell splits args on spaces like any command line.
    std::string command = std::string(ORIN_REGSVR) + " " + args + " >" + out + " 2>&1";
    // std::system returns a wait status rather than the exit code; it is decoded on return.
    int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    *output = s.str();
    // A tool ended by a signal gives -1, which no case expects, so a crash fails the status check
    // instead of passing as some code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// One run of the tool: its arguments, the exit status it must give, and texts its output must
// hold.
struct RegsvrCase {
  const char* what;
  std::string args;
  int status;
  std::vector<std::string> mentions;  // texts the output holds
};

// The cases run in order against one registry, so "unregister" removes what "register" added, and
// the installation cases register and then unregister the copied module.
TEST_F(RegsvrTest, ExitStatusAndMessages) {
  const std::string server = ORIN_TEST_SERVER;
  // An installation whose list names the test server.
  const std::string lib = dir_ + "/prefix/lib";
  // A prefix laid out as prefix/lib with an orin/modules list naming the copy, so --all works
  // given either the prefix or the lib folder.
  std::filesystem::create_directories(lib + "/orin");
  std::filesystem::copy_file(server, lib + "/libtestserver.so.0");
  std::ofstream(lib + "/orin/modules") << "libtestserver.so.0\n";
  const RegsvrCase cases[] = {
      {"no module", "", 2, {"usage: orin-regsvr"}},
      {"unknown option", "-x " + server, 2, {"usage: orin-regsvr"}},
      {"register", server, 0, {"registered", server}},
      {"register quietly", "-s " + server, 0, {}},
      {"unregister", "-u " + server, 0, {"unregistered", server}},
      {"module does not load", dir_ + "/nothing.so", 1,
       {"registering " + dir_ + "/nothing.so failed", "cannot load module", "(CO_E_DLLNOTFOUND)"}},
      {"script error", ORIN_TEST_SERVER_BAD, 1, {"line 5: expected a value type", "(DISP_E_EXCEPTION)"}},
      {"an installation", "--all " + dir_ + "/prefix", 0, {"registered " + lib + "/libtestserver.so.0"}},
      {"an installation's library folder", "-s --all " + lib, 0, {}},
      {"unregister an installation", "-u --all " + lib, 0, {"unregistered " + lib + "/libtestserver.so.0"}},
      {"no installation there", "--all " + dir_, 1, {"no component servers are installed under " + dir_}},
      {"--all without a prefix", "--all", 2, {"usage: orin-regsvr"}},
  };
  for (const RegsvrCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    EXPECT_EQ(run(c.args, &output), c.status) << output;
    for (const std::string& m : c.mentions) EXPECT_NE(output.find(m), std::string::npos) << output;
    // Every message fits on one line: at most one newline in all the output.
    EXPECT_LE(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // A case with nothing to mention, such as the quiet -s runs, must print nothing at all.
    if (c.mentions.empty()) {
      EXPECT_EQ(output, "");
    }
  }
}

TEST_F(RegsvrTest, HelpGoesToStandardOutput) {
  const std::string out = dir_ + "/help.txt";
  // Only standard output is kept; standard error is discarded, so finding the help text in the
  // file proves it went to standard output.
  const int status = std::system((std::string(ORIN_REGSVR) + " --help >" + out + " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("--all PREFIX"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find(path_), std::string::npos) << s.str();  // the registry it writes
}

TEST_F(RegsvrTest, RegistersIntoTheRegistryAndReportsUnwritableOnes) {
  std::string output;
  ASSERT_EQ(run(ORIN_TEST_SERVER, &output), 0) << output;
  EXPECT_NE(readFile().find("OrinTest.Counter"), std::string::npos);
  ASSERT_EQ(run(std::string("-u ") + ORIN_TEST_SERVER, &output), 0) << output;
  EXPECT_EQ(readFile().find("OrinTest.Counter"), std::string::npos);

  ::setenv("ORIN_REGISTRY", (path_ + "/below-a-file").c_str(), 1);  // path_ is a file now
  // The registry path now lies below a regular file, so writing fails; the message must carry the
  // write error code and name that path.
  EXPECT_EQ(run(ORIN_TEST_SERVER, &output), 1);
  EXPECT_NE(output.find("(REGDB_E_WRITEREGDB)"), std::string::npos) << output;
  EXPECT_NE(output.find("below-a-file"), std::string::npos) << output;

  writeFile("[HKCR\\A]\n@=oops\n");
  ::setenv("ORIN_REGISTRY", path_.c_str(), 1);
  // With ORIN_REGISTRY back on path_, the run reads the damaged file written just above.
  EXPECT_EQ(run(ORIN_TEST_SERVER, &output), 1);
  EXPECT_NE(output.find("line 2"), std::string::npos) << output;
  EXPECT_NE(output.find("(REGDB_E_READREGDB)"), std::string::npos) << output;
}

}  // namespace
}  // namespace orin::test
