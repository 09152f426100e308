// The graphical host without a display: the document the firmware embeds,
// built from the host's own controls and clicked through; a refused document
// leaves nothing of itself; the session's named values; g0lab-gui against
// the simulated instrument.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <fstream>
#include <string>
#include <vector>

#include <cstring>
#include <functional>
#include "host/gui/document_host.hpp"
#include "host/gui/plot_item.hpp"
#include "host/gui/session.hpp"
#include "host/gui/url_fence.hpp"
#include "hostile_documents.hpp"
#include "programs.hpp"

Q_IMPORT_QML_PLUGIN(G0labViewPlugin)

// Qt keeps some start-up allocations until the process ends; the leak
// checker (in sanitizer builds) would fail every run, test listing included.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace g0lab::gui {
namespace {

class RecordingSink : public CommandSink {
 public:
  void send(const host::Command& c) override { texts.push_back(c.text); }
  std::vector<std::string> texts;
};

// An item anywhere under `item` by its objectName (items a Loader makes are
// its visual children, not always its QObject children).
QQuickItem* find_named(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find_named(child, name)) return found;
  return nullptr;
}

QByteArray read_bytes(const std::string& path) {
  return QByteArray::fromStdString(test::read_file(path));
}

// A window with the view module, the fence (which the host's own components
// never meet) and a session that records what the controls send.
struct Rendered {
  RecordingSink sink;
  Session session{&sink};
  QQmlEngine engine;
  UrlFence fence;
  QQuickWindow window;
  DocumentHost host{engine, window.contentItem()};
  QStringList reported;

  Rendered() {
    engine.addImportPath("qrc:/qt/qml");
    engine.addUrlInterceptor(&fence);
    fence.on_refused([this](const QString& url) { reported << url; });
    window.resize(1280, 760);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  ~Rendered() { engine.removeUrlInterceptor(&fence); }

  bool load(const QByteArray& document) {
    const bool ok = host.load(document);
    QTest::qWait(50);
    return ok;
  }
  // The element of the document of QML type `type` labelled `label` (the
  // n-th of them) on the current tab.
  QQuickItem* find(const char* type, const QString& label, int nth = 0) {
    std::vector<QQuickItem*> found;
    collect(window.contentItem(), type, label, found);
    return nth < static_cast<int>(found.size()) ? found[static_cast<std::size_t>(nth)] : nullptr;
  }
  void collect(QQuickItem* item, const char* type, const QString& label,
               std::vector<QQuickItem*>& out) {
    const QString name = item->metaObject()->className();
    if (name.startsWith(QString(type) + "_QMLTYPE") &&
        item->property("label").toString() == label && item->isVisible())
      out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, type, label, out);
  }
  void tab(int index) {
    host.root()->setProperty("currentIndex", index);
    QTest::qWait(30);
  }
  void click(QQuickItem* item, QPointF at = {-1, -1}) {
    ASSERT_TRUE(item);
    if (at.x() < 0) at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
    QTest::qWait(20);
  }
  // A Choice or Number's own control (the ComboBox or SpinBox inside it).
  QQuickItem* inner(QQuickItem* element, const char* cls) {
    for (QQuickItem* child : element->childItems())
      if (child->inherits(cls)) return child;
    return nullptr;
  }
  void key_on(QQuickItem* element, const char* cls, Qt::Key key) {
    QQuickItem* control = inner(element, cls);
    ASSERT_TRUE(control);
    control->forceActiveFocus();
    QTest::keyClick(&window, key);
    QTest::qWait(20);
  }
  void type_into(QQuickItem* number, const QString& text) {
    QQuickItem* box = inner(number, "QQuickSpinBox");
    ASSERT_TRUE(box);
    box->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) QTest::keyClick(&window, c.toLatin1());
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::qWait(20);
  }
  void step_up(QQuickItem* number) {
    QQuickItem* box = inner(number, "QQuickSpinBox");
    ASSERT_TRUE(box);
    click(box, QPointF(box->width() - 8, box->height() / 2));  // the "+" indicator
  }
};

TEST(DeviceDocument, LoadsWithoutErrorsAndEveryControlSendsTheCommandTheDeviceExpects) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  EXPECT_TRUE(r.reported.isEmpty()) << r.reported.join(" ").toStdString();
  EXPECT_TRUE(r.fence.refused().isEmpty()) << r.fence.refused().join(" ").toStdString();

  // The document's own rate limits are the device's.
  const QVariantList limits = r.find("Number", "Rate (S/s)")->property("maxByCount").toList();
  ASSERT_EQ(limits.size(), 3);
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(limits[k - 1].toUInt(), MaxSampleRate(static_cast<std::uint32_t>(k))) << k;

  // Each step: what the user does, and the commands it must send (the
  // contract between the document and the device's dispatch table).
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> sent;
  };
  const std::vector<Step> steps = {
      {"Scope: Apply with the defaults",
       [&] { r.click(r.find("Button", "Apply")); },
       {"a,s,r,2048*100000,10000a;"}},
      {"Scope: the trigger choice to falling",
       [&] { r.key_on(r.find("Choice", "Trigger"), "QQuickComboBox", Qt::Key_Down); },
       {}},
      {"Scope: CH2 and CH3 on",
       [&] {
         r.click(r.find("Check", "CH2"));
         r.click(r.find("Check", "CH3"));
       },
       {}},
      {"Scope: level one code up", [&] { r.step_up(r.find("Number", "Level (code)")); }, {}},
      {"Scope: a rate above the three-channel limit",
       [&] { r.type_into(r.find("Number", "Rate (S/s)"), QString::number(MaxSampleRate(2))); },
       {}},
      {"Scope: single shot on", [&] { r.click(r.find("Check", "Single shot")); }, {}},
      {"Scope: trigger on CH2",
       [&] { r.key_on(r.find("Choice", "Trigger on"), "QQuickComboBox", Qt::Key_Down); },
       {}},
      {"Scope: pretrigger 1500",
       [&] { r.key_on(r.find("Choice", "Pretrigger"), "QQuickComboBox", Qt::Key_Down); },
       {}},
      {"Scope: Apply again",
       [&] { r.click(r.find("Button", "Apply")); },
       {"a,s,f,2049*" + std::to_string(MaxSampleRate(3)) + ",11111b;"}},
      {"Scope: Re-arm", [&] { r.click(r.find("Button", "Re-arm")); }, {"a,t;"}},
      {"Voltmeter: Start, Stop",
       [&] {
         r.tab(1);
         r.click(r.find("Button", "Start"));
         r.click(r.find("Button", "Stop"));
       },
       {"v,r;", "o;"}},
      {"Voltmeter: averaging one up",
       [&] { r.step_up(r.find("Number", "Averaging")); },
       {"v,a,16;"}},
      {"Meter: TIM2 as the meter and back",
       [&] {
         r.tab(2);
         r.key_on(r.find("Choice", "TIM2 works as"), "QQuickComboBox", Qt::Key_Down);
         r.key_on(r.find("Choice", "TIM2 works as"), "QQuickComboBox", Qt::Key_Up);
       },
       {"m,1;", "m,0;"}},
      {"Generators: Set and the output of generator 1",
       [&] {
         r.tab(3);
         r.click(r.find("Button", "Set", 0));
         r.click(r.find("Switch", "Output", 0));
         r.click(r.find("Switch", "Output", 0));
       },
       {"p,s,1000*50;", "p,1;", "p,0;"}},
      {"Generators: duty of generator 1 one up, Set",
       [&] {
         r.step_up(r.find("Number", "Duty (%)", 0));
         r.click(r.find("Button", "Set", 0));
       },
       {"p,s,1000*51;"}},
      {"Generators: Set and the output of generator 2",
       [&] {
         r.click(r.find("Button", "Set", 1));
         r.click(r.find("Switch", "Output", 1));
         r.click(r.find("Switch", "Output", 1));
       },
       {"p,q,1000*50;", "p,2;", "p,3;"}},
      {"Device: reload the description",
       [&] {
         r.tab(4);
         r.click(r.find("Button", "Reload this description"));
       },
       {".;"}},
  };
  for (const auto& step : steps) {
    r.sink.texts.clear();
    step.act();
    EXPECT_EQ(r.sink.texts, step.sent) << step.what;
  }
}

TEST(DeviceDocument, CommandsFromElsewhereShowInTheControlsThatSendThem) {
  // Remembered settings and --apply are sent from outside the document; the
  // controls then show them, and sending from the controls gives them back.
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  const std::string at_the_limit = "a,s,a,4095*" + std::to_string(MaxSampleRate(3)) + ",11100a;";
  for (const std::string& text : {std::string("a,s,f,100*250000,01111c;"), at_the_limit}) {
    r.sink.texts.clear();
    EXPECT_TRUE(r.host.reflect(QString::fromStdString(text))) << text;
    QTest::qWait(20);
    r.click(r.find("Button", "Apply"));
    EXPECT_EQ(r.sink.texts, std::vector<std::string>{text});
  }
  r.tab(3);
  r.sink.texts.clear();
  EXPECT_TRUE(r.host.reflect("p,q,50*25;"));
  QTest::qWait(20);
  r.click(r.find("Button", "Set", 1));
  EXPECT_EQ(r.sink.texts, std::vector<std::string>{"p,q,50*25;"});
  EXPECT_FALSE(r.host.reflect("x,y;"));
}

TEST(DeviceDocument, DraggingTheTriggerLevelEditsTheLevelControl) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.click(r.find("Button", "Apply"));  // rising edge at code 2048 on CH1
  // An edge capture of channel 1 at the settings just sent: a ramp.
  host::ScopeSettings s = *r.session.applied();
  std::string frame = "$$C1,f8";
  const double period = host::sample_period(s.rate);
  std::uint64_t bits;
  std::memcpy(&bits, &period, 8);
  for (int k = 0; k < 8; ++k) frame += static_cast<char>((bits >> (8 * k)) & 0xFF);
  frame += ",3072,12,0,3.3;u2";
  for (int i = 0; i < 3072; ++i)
    frame += std::string{static_cast<char>((i + 1000) & 0xFF), static_cast<char>((i + 1000) >> 8)};
  frame += std::string(";$$D") + '\0';
  r.session.receive(host::decode(frame));
  QTest::qWait(50);

  QQuickItem* plot = nullptr;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (qobject_cast<PlotItem*>(i)) plot = i;
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(r.window.contentItem());
  ASSERT_TRUE(plot);
  auto* item = qobject_cast<PlotItem*>(plot);
  const auto view = item->view();
  ASSERT_TRUE(view.capture && view.trigger_level_v);
  const auto g = host::plot_geometry(QRectF(0, 0, plot->width(), plot->height()), view);
  const QPointF from =
      plot->mapToScene(QPointF(g.data_area.center().x(), g.to_pixel(0, *view.trigger_level_v).y()));
  const QPointF to = plot->mapToScene(QPointF(g.data_area.center().x(), g.to_pixel(0, 1.0).y()));
  QTest::mousePress(&r.window, Qt::LeftButton, {}, from.toPoint());
  QTest::mouseMove(&r.window, to.toPoint());
  QTest::mouseRelease(&r.window, Qt::LeftButton, {}, to.toPoint());
  QTest::qWait(20);
  const int level = r.find("Number", "Level (code)")->property("value").toInt();
  EXPECT_NEAR(level, host::level_code(1.0), 10);  // within a pixel's worth of codes
  r.sink.texts.clear();
  r.click(r.find("Button", "Apply"));
  ASSERT_EQ(r.sink.texts.size(), 1u);
  EXPECT_EQ(r.sink.texts[0].substr(0, 6 + std::to_string(level).size()),
            "a,s,r," + std::to_string(level));
}

TEST(DeviceDocument, ARefusedDocumentLeavesNothingOfItselfAndTheNextOneWorks) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  // A document that would have quit the program: refused, and the one
  // shown before is gone too (nothing half of one, nothing stale).
  const QByteArray quits =
      "import G0lab\nInstrument {\n  Tab { Button { label: \"x\"; onPressed: Qt.quit() } }\n}\n";
  EXPECT_FALSE(r.load(quits));
  EXPECT_EQ(r.host.root(), nullptr);
  EXPECT_NE(r.host.errors().indexOf("line 3, Button: a signal handler (onPressed)"), -1)
      << r.host.errors().toStdString();
  EXPECT_EQ(r.find("Button", "Apply"), nullptr);

  // Text that looks like markup is shown as it is (no image loads from it).
  const QByteArray markup =
      "import G0lab\nInstrument {\n  Tab { title: \"<b>t</b>\"\n"
      "    Note { text: \"<img src='file:///nonexistent.png'> &amp;\" } }\n}\n";
  ASSERT_TRUE(r.load(markup)) << r.host.errors().toStdString();
  std::vector<QQuickItem*> texts;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (i->inherits("QQuickText")) texts.push_back(i);
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(r.window.contentItem());
  ASSERT_FALSE(texts.empty());
  bool note_seen = false;
  for (QQuickItem* t : texts) {
    EXPECT_EQ(t->property("textFormat").toInt(), 0) << t->property("text").toString().toStdString();
    note_seen = note_seen || t->property("text").toString().startsWith("<img src=");
  }
  EXPECT_TRUE(note_seen);

  // The device's real document again, and it works.
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.click(r.find("Button", "Apply"));
  EXPECT_EQ(r.sink.texts, std::vector<std::string>{"a,s,r,2048*100000,10000a;"});
  EXPECT_TRUE(r.reported.isEmpty()) << r.reported.join(" ").toStdString();
}

TEST(SessionValues, OnlyTheNamesTheDeviceReportsAreKeptAndNewNamesAreCounted) {
  RecordingSink sink;
  Session session(&sink);
  std::string stream = "$$Vmeasured_frequency:1000;$$Vva:1.6500;";
  for (int i = 0; i < 20000; ++i) stream += "$$Vname" + std::to_string(i) + ":1;";
  host::FrameDecoder decoder;
  decoder.feed(stream);
  session.receive(decoder.take());
  EXPECT_EQ(session.readout("$$V measured_frequency", 0), "1000");
  EXPECT_EQ(session.readout("$$V va", 0), "1.6500");
  EXPECT_EQ(session.readout("$$V name7", 0), "-");
  // The decoder refuses the names the device never sends, and counts them.
  EXPECT_EQ(decoder.faults(host::Fault::UnknownName), 20000u);
}

TEST(GuiEndToEnd, RendersTheSimulatedDevicesDescriptionAndDrawsAThreeChannelCapture) {
  test::ScratchFolder dir;
  const auto r = test::run(
      {G0LAB_GUI_PROGRAM, "--sim", "--ch1", "sine:1000:1.65:1", "--ch2", "square:500:0.5:2.5",
       "--ch3", "triangle:200:0.3:3", "--apply", "a,s,r,2048*100000,11100a;", "--screenshot",
       dir.file("scope.png"), "--tab-screenshots", dir.file("tabs"), "--timeout", "30"},
      60);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  QImage shot(QString::fromStdString(dir.file("scope.png")));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1280, 800));
  // The three traces are drawn: each channel's colour is in the picture.
  for (QColor colour : {QColor(214, 160, 0), QColor(0, 130, 200), QColor(190, 40, 150)}) {
    int hits = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2)
        if (shot.pixelColor(x, y) == colour) ++hits;
    EXPECT_GT(hits, 50) << colour.name().toStdString();
  }
  for (int tab = 1; tab <= 5; ++tab)
    EXPECT_FALSE(
        QImage(QString::fromStdString(dir.file("tabs/tab-" + std::to_string(tab) + ".png")))
            .isNull())
        << tab;
  // For the README: G0LAB_KEEP_SCREENSHOT names where to keep it.
  if (const char* keep = std::getenv("G0LAB_KEEP_SCREENSHOT")) shot.save(keep);
}

}  // namespace
}  // namespace g0lab::gui

int main(int argc, char** argv) {
  // No display: render offscreen with Qt Quick's software renderer.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  // The same for the programs the tests start (g0lab-gui keeps Qt's too).
  qputenv("ASAN_OPTIONS", "detect_leaks=0");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
