// The host's own QML, the window and the controls it builds a description
// from, passes the linter against the modules as built: every property it
// reads exists on the C++ type behind it (the host, the session, the plot),
// and every name it uses resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "programs.hpp"

namespace g0lab::gui {
namespace {

const std::string kSources = G0LAB_HOST_QML_SOURCES;  // host/gui

std::vector<std::string> host_qml_files() {
  std::vector<std::string> files{kSources + "/app/Main.qml"};
  for (const auto& entry : std::filesystem::directory_iterator(kSources + "/view"))
    if (entry.path().extension() == ".qml") files.push_back(entry.path().string());
  return files;
}

test::Finished lint(const std::string& file) {
  return test::run({G0LAB_QMLLINT, "-I", G0LAB_HOST_QML_MODULES, file});
}

TEST(HostQml, TheWindowAndTheControlsPassTheLinter) {
  const auto files = host_qml_files();
  EXPECT_GT(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto r = lint(file);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Warning"), std::string::npos) << r.out << r.err;
  }
  // The linter does look into the host: a property it lacks fails it.
  test::ScratchFolder dir;
  std::string window = test::read_file(kSources + "/app/Main.qml");
  window.replace(window.find("Host.status"), 11, "Host.statu");
  std::ofstream(dir.file("Main.qml")) << window;
  const auto bad = lint(dir.file("Main.qml"));
  EXPECT_NE((bad.out + bad.err).find("Property \"statu\" not found"), std::string::npos)
      << bad.out << bad.err;
}

}  // namespace
}  // namespace g0lab::gui
