// Output files: the target appears only when complete, keeps its mode, stays a link or a FIFO
// or a device, and is left as it was when a write fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/output.h"

namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    path_ = fs::temp_directory_path() / ("orbelle_output_test_" + std::to_string(getpid()) + "_" +
                                         std::to_string(counter()++));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  std::string file(const std::string& leaf) const { return (path_ / leaf).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t mode_of(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// Writes the text through an OutputFile; the errors said come back in `errors`.
bool write_text(const std::string& path, const std::string& text, std::string* errors = nullptr) {
  messages::Collect report;
  bool ok = files::write_output_file(path, text.data(), text.size(), report);
  if (errors) *errors = report.text(messages::Kind::error);
  return ok;
}

TEST(OutputFile, ANewFileAppearsOnlyWhenCompleteWithTheUsualMode) {
  Scratch dir;
  messages::Collect report;
  files::OutputFile out;
  ASSERT_TRUE(out.open(dir.file("new.bin"), report));
  std::fputs("hello", out.stream());
  std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".new.bin.partial-", 0), 0u) << names[0];
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"new.bin"});
  EXPECT_EQ(contents(dir.file("new.bin")), "hello");
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(dir.file("new.bin")) & 0777, 0666 & ~mask);
}

TEST(OutputFile, AnExistingFileIsReplacedWholeAndKeepsItsMode) {
  Scratch dir;
  put(dir.file("old.bin"), "old contents");
  chmod(dir.file("old.bin").c_str(), 0604);
  ASSERT_TRUE(write_text(dir.file("old.bin"), "new"));
  EXPECT_EQ(contents(dir.file("old.bin")), "new");
  EXPECT_EQ(mode_of(dir.file("old.bin")) & 0777, 0604u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"old.bin"});
}

TEST(OutputFile, ALinkStaysALinkAndItsTargetGetsTheContents) {
  Scratch dir;
  fs::create_directories(dir.file("real"));
  put(dir.file("real/target.bin"), "old");
  chmod(dir.file("real/target.bin").c_str(), 0600);
  fs::create_symlink("real/target.bin", dir.file("link.bin"));  // relative to the link's folder
  fs::create_symlink("link.bin", dir.file("link2.bin"));        // a link to a link
  fs::create_symlink("real/absent.bin", dir.file("dangling.bin"));
  ASSERT_TRUE(write_text(dir.file("link2.bin"), "through links"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.bin")));
  EXPECT_TRUE(fs::is_symlink(dir.file("link2.bin")));
  EXPECT_EQ(contents(dir.file("real/target.bin")), "through links");
  EXPECT_EQ(mode_of(dir.file("real/target.bin")) & 0777, 0600u);
  ASSERT_TRUE(write_text(dir.file("dangling.bin"), "made"));
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.bin")));
  EXPECT_EQ(contents(dir.file("real/absent.bin")), "made");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling.bin", "link.bin", "link2.bin", "real"}));
}

TEST(OutputFile, AFifoIsWrittenInPlaceAndStaysAFifo) {
  Scratch dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);  // so that the open for writing returns
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_text(dir.file("pipe"), "through the pipe"));
  char bytes[64] = {};
  ssize_t got = read(reader, bytes, sizeof bytes);
  close(reader);
  EXPECT_EQ(std::string(bytes, got > 0 ? size_t(got) : 0), "through the pipe");
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.file("pipe"))));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, DevicesAreWrittenInPlaceAndAFullDeviceIsAFailure) {
  ASSERT_TRUE(write_text("/dev/null", "nothing"));
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  std::string messages;
  EXPECT_FALSE(write_text("/dev/full", std::string(100000, 'x'), &messages));
  EXPECT_NE(messages.find("/dev/full: write failed: no space left on device"), std::string::npos) << messages;
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
}

TEST(OutputFile, FailuresNameTheFileAndLeaveEverythingAsItWas) {
  Scratch dir;
  put(dir.file("plain"), "x");
  fs::create_directories(dir.file("folder"));
  put(dir.file("locked"), "keep");
  chmod(dir.file("locked").c_str(), 0444);
  struct Case {
    std::string path;
    const char* reason;
    bool as_superuser;  // the superuser writes where permissions would stop others
  };
  for (const Case& c : {Case{dir.file("missing/out"), "No such file or directory", true},
                        Case{dir.file("plain/out"), "Not a directory", true},
                        Case{dir.file("folder"), "is a directory", true},
                        Case{"", "an empty file name", true},
                        Case{dir.file("locked"), "Permission denied", false}}) {
    if (!c.as_superuser && geteuid() == 0) continue;
    SCOPED_TRACE(c.path);
    std::string messages;
    EXPECT_FALSE(write_text(c.path, "new", &messages));
    EXPECT_NE(messages.find(c.path + ": "), std::string::npos) << messages;
    EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "locked", "plain"}));
  }
  EXPECT_EQ(contents(dir.file("locked")), "keep");
}

TEST(OutputFile, AnAbandonedFileLeavesTheTargetAsItWas) {
  Scratch dir;
  put(dir.file("kept.bin"), "before");
  {
    messages::Collect report;
    files::OutputFile out;
    ASSERT_TRUE(out.open(dir.file("kept.bin"), report));
    std::fputs("half", out.stream());
  }  // never committed
  EXPECT_EQ(contents(dir.file("kept.bin")), "before");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kept.bin"});
}

TEST(OutputFile, AProcessEndedByASignalLeavesNoTemporaryFile) {
  Scratch dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    messages::Collect report;
    files::OutputFile out;
    if (!out.open(dir.file("stopped.bin"), report)) _exit(3);
    std::fputs("part", out.stream());
    raise(SIGTERM);
    _exit(4);  // not reached
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, ADashIsStandardOutput) {
  Scratch dir;
  std::string captured = dir.file("stdout.bin");
  std::fflush(stdout);
  int saved = dup(1);
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  bool ok = write_text("-", "to stdout");
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_TRUE(ok);
  EXPECT_EQ(contents(captured), "to stdout");
}

}  // namespace
