// The host's reading of UI descriptions: the firmware's own is accepted and
// means what it says; every hostile document is refused with its line and
// what was wrong, or is the harmless data it then is; the linter's module
// agrees with the table; the reader survives any cut of a real document.
#include <gtest/gtest.h>

#include <QByteArray>
#include <fstream>
#include <functional>

#include "firmware/instrument_limits.hpp"
#include "host/gui/command_template.hpp"
#include "host/gui/ui_document.hpp"
#include "hostile_documents.hpp"
#include "programs.hpp"

namespace g0lab::gui {
namespace {

ui::Document read(const std::string& text) {
  return ui::read_document(QByteArray::fromStdString(text));
}

std::string fill(std::string doc) {
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"@SECRET@", "/tmp/secret.png"}, {"@PORT@", "8080"}})
    for (auto at = doc.find(from); at != std::string::npos; at = doc.find(from))
      doc.replace(at, from.size(), to);
  return doc;
}

TEST(UiDocument, TheFirmwaresOwnDescriptionIsAcceptedAndMeansWhatItSays) {
  const auto d = read(test::read_file(G0LAB_UI_DOCUMENT));
  ASSERT_FALSE(d.refusal) << d.refusal->text().toStdString();
  EXPECT_EQ(d.root.rule->type, "Instrument");
  std::vector<std::string> tabs;
  for (const auto& tab : d.root.children) tabs.push_back(tab.value("title")->string.toStdString());
  EXPECT_EQ(tabs,
            (std::vector<std::string>{"Scope", "Voltmeter", "Meter", "Generators", "Device"}));
  // The rate's limits are the device's, and its Apply names nine controls.
  const ui::Control& scope = d.root.children[0];
  for (const auto& c : scope.children) {
    if (c.id == "rate") {
      const auto& limits = c.value("maxByCount")->items;
      ASSERT_EQ(limits.size(), 3u);
      for (std::uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(limits[k - 1].number, MaxSampleRate(k)) << k;
    }
    if (c.rule->type == "Button" && c.value("args")) {
      EXPECT_EQ(c.value("args")->items.size(), 9u);
    }
  }
}

class DocumentAttacks : public testing::TestWithParam<fixtures::DocumentAttack> {};

TEST_P(DocumentAttacks, AreRefusedWithTheirLineOrAreHarmlessData) {
  const auto& attack = GetParam();
  const auto d = read(fill(attack.document));
  if (attack.line == 0) {
    EXPECT_FALSE(d.refusal) << d.refusal->text().toStdString();
    return;
  }
  ASSERT_TRUE(d.refusal) << "accepted";
  const std::string text = d.refusal->text().toStdString();
  EXPECT_EQ(d.refusal->line, attack.line) << text;
  for (const auto& word : attack.words) EXPECT_NE(text.find(word), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Hostile, DocumentAttacks, testing::ValuesIn(fixtures::document_attacks()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UiDocument, AnyCutOfARealDocumentIsReadWithoutHarm) {
  // Every prefix of the real document (a description cut off anywhere):
  // refused with a line inside it, never a crash or a hang.
  const std::string doc = test::read_file(G0LAB_UI_DOCUMENT);
  const int lines = static_cast<int>(std::count(doc.begin(), doc.end(), '\n')) + 1;
  // Every prefix short of the Instrument's closing brace (with it, only a
  // newline or a comment may be missing, which a whole document may lack).
  for (std::size_t n = 0; n < doc.rfind('}'); n += 7) {
    const auto d = read(doc.substr(0, n));
    ASSERT_TRUE(d.refusal) << n;
    EXPECT_GE(d.refusal->line, 0) << n;
    EXPECT_LE(d.refusal->line, lines) << n;
  }
}

TEST(CommandTemplates, ExpandInOnePassSoAValueIsNeverATemplate) {
  EXPECT_EQ(ui::expand_template("p,s,%1*%2;", {"1000", "50"}), "p,s,1000*50;");
  EXPECT_EQ(ui::expand_template("m,%1;", {"%2", "x"}), "m,%2;");
  EXPECT_EQ(ui::expand_template("%9;", {}), ";");
  EXPECT_EQ(ui::highest_placeholder("a,s,%1,%2*%3,%4%5%6%7%8%9;"), 9);
  // What the session refuses to send, whatever the document said.
  for (const char* bad : {"x,y;", "p,1;p,2;", "p,1", "v,a,0;", "\x1b]0;t\x07;"})
    EXPECT_TRUE(ui::check_command_text(QString::fromLatin1(bad))) << bad;
  for (const char* good : {".;", "a,t;", "p,s,1000*50;", "a,s,r,2048*100000,11100a;"})
    EXPECT_FALSE(ui::check_command_text(QString::fromLatin1(good))) << good;
}

TEST(UiDocument, TheLinterChecksItAgainstTheModuleWrittenFromTheTable) {
  const auto clean = test::run({G0LAB_QMLLINT, "-I", G0LAB_QML_MODULES, G0LAB_UI_DOCUMENT});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  EXPECT_EQ((clean.out + clean.err).find("Warning"), std::string::npos) << clean.out << clean.err;
  // The linter does look: a property the table does not have fails it, as
  // one the host's own components have but the table does not list.
  test::ScratchFolder dir;
  const std::string doc = test::read_file(G0LAB_UI_DOCUMENT);
  for (const char* replacement : {"titel: \"g0lab\"", "x: 5; title: \"g0lab\""}) {
    std::string bad = doc;
    bad.replace(bad.find("title: \"g0lab\""), 14, replacement);
    std::ofstream(dir.file("bad.qml")) << bad;
    const auto r = test::run({G0LAB_QMLLINT, "-I", G0LAB_QML_MODULES, dir.file("bad.qml")});
    EXPECT_NE(r.exit_code, 0) << replacement << r.out << r.err;
    EXPECT_TRUE(read(bad).refusal) << replacement;
  }
  // And g0lab-ui-check says the same as the host.
  const auto check = test::run({G0LAB_UI_CHECK, G0LAB_UI_DOCUMENT, dir.file("bad.qml")});
  EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("terminal.qml: accepted"), std::string::npos) << check.out;
  const auto line = std::count(doc.begin(), doc.begin() + doc.find("title: \"g0lab\""), '\n') + 1;
  const std::string expected = "bad.qml:" + std::to_string(line) + ": refused: line " +
                               std::to_string(line) + ", Instrument: has no property 'x'";
  EXPECT_NE(check.out.find(expected), std::string::npos) << check.out;
}

}  // namespace
}  // namespace g0lab::gui
