// The graphical host without a display: the document the firmware embeds,
// built from the host's own controls and clicked through; a refused document
// leaves nothing of itself; the session's named values; g0lab-gui against
// the simulated instrument.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cstring>
#include <functional>
#include "host/gui/app/host_window.hpp"
#include "host/gui/document_host.hpp"
#include "host/gui/plot_item.hpp"
#include "host/gui/run_state.hpp"
#include "host/gui/session.hpp"
#include "host/gui/url_fence.hpp"
#include "hostile_documents.hpp"
#include "programs.hpp"

// QStrings in failure messages as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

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
    find_compiled_modules(engine);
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

// What the user does on the document, and the commands it must send (the
// contract between the document and the device's dispatch table).
struct Step {
  const char* what;
  std::function<void()> act;
  std::vector<std::string> sent;
};

// The scope's tab, from its defaults to a setting unlike them.
std::vector<Step> scope_steps(Rendered& r) {
  return {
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
      {"Scope: level one code up", [&] { r.step_up(r.find("Number", "Level")); }, {}},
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
  };
}

// The voltmeter's, the meter's, the generators' and the device's tabs.
std::vector<Step> instrument_steps(Rendered& r) {
  return {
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
}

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

  for (const auto& steps : {scope_steps(r), instrument_steps(r)})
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
    EXPECT_EQ(r.host.reflect(QString::fromStdString(text)), 0) << text;  // on the scope's tab
    QTest::qWait(20);
    r.click(r.find("Button", "Apply"));
    EXPECT_EQ(r.sink.texts, std::vector<std::string>{text});
  }
  r.tab(3);
  r.sink.texts.clear();
  EXPECT_EQ(r.host.reflect("p,q,50*25;"), 3);  // on the generators' tab
  QTest::qWait(20);
  r.click(r.find("Button", "Set", 1));
  EXPECT_EQ(r.sink.texts, std::vector<std::string>{"p,q,50*25;"});
  EXPECT_EQ(r.host.reflect("x,y;"), -1);
}

// One capture as the device sends it: the channels' samples of row i from
// `sample(channel index, i)`, at the period `rate` really gives.
std::string capture_bytes(const std::vector<int>& channels, std::uint32_t rate,
                          const std::function<double(std::size_t, std::size_t)>& volts) {
  std::string frame = "$$C";
  for (std::size_t k = 0; k < channels.size(); ++k)
    frame += (k ? "+" : "") + std::to_string(channels[k]);
  frame += ",f8";
  const double period = host::sample_period(rate);
  std::uint64_t bits;
  std::memcpy(&bits, &period, 8);
  for (int k = 0; k < 8; ++k) frame += static_cast<char>((bits >> (8 * k)) & 0xFF);
  frame += ",3072,12,0,3.3;u2";
  for (std::size_t i = 0; i < 3072; ++i) {
    const auto code = static_cast<std::uint16_t>(
        host::level_code(volts(i % channels.size(), i / channels.size())));
    frame += std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  }
  return frame + std::string(";$$D") + '\0';
}

PlotItem* plot_of(Rendered& r) {
  PlotItem* plot = nullptr;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (auto* p = qobject_cast<PlotItem*>(i)) plot = p;
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(r.window.contentItem());
  return plot;
}

// Sine waves of 1 kHz (CH1, 1 V about 1.65 V) and 2 kHz (CH2, 0.5 V about
// 1 V) at the settings applied.
void receive_sines(Rendered& r) {
  const host::ScopeSettings s = *r.session.applied();
  const double period = host::sample_period(s.rate);
  r.session.receive(
      host::decode(capture_bytes(s.enabled(), s.rate, [&](std::size_t k, std::size_t i) {
        const double t = static_cast<double>(i) * period;
        return k == 0 ? 1.65 + std::sin(2 * M_PI * 1000 * t)
                      : 1.0 + 0.5 * std::sin(2 * M_PI * 2000 * t);
      })));
  QTest::qWait(50);
}

// The plot of the device's document with CH1 and CH2 applied and their
// sines received; nothing when the document does not load.
PlotItem* plot_of_two_sines(Rendered& r) {
  if (!r.load(read_bytes(G0LAB_UI_DOCUMENT))) return nullptr;
  r.click(r.find("Check", "CH2"));
  r.click(r.find("Button", "Apply"));
  receive_sines(r);
  return plot_of(r);
}

TEST(ScopeWindow, TheLevelShowsVoltsAndADraggedLevelMovesTitleControlAndDevice) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.click(r.find("Button", "Apply"));  // rising edge at code 2048 on CH1
  QQuickItem* level_box = r.inner(r.find("Number", "Level"), "QQuickSpinBox");
  ASSERT_TRUE(level_box);
  EXPECT_EQ(level_box->property("displayText").toString(), "1.650 V");
  receive_sines(r);
  PlotItem* plot = plot_of(r);
  ASSERT_TRUE(plot);
  const auto view = plot->view();
  ASSERT_TRUE(view.capture && view.trigger_level_v);
  const auto g = host::plot_geometry(QRectF(0, 0, plot->width(), plot->height()), view);
  const QPointF from =
      plot->mapToScene(QPointF(g.data_area.center().x(), g.to_pixel(0, *view.trigger_level_v).y()));
  const QPointF to = plot->mapToScene(QPointF(g.data_area.center().x(), g.to_pixel(0, 1.0).y()));
  r.sink.texts.clear();
  QTest::mousePress(&r.window, Qt::LeftButton, {}, from.toPoint());
  QTest::mouseMove(&r.window, to.toPoint());
  QTest::qWait(20);
  // While dragging: the control and the title follow, nothing is sent yet.
  const int level = r.find("Number", "Level")->property("value").toInt();
  EXPECT_NEAR(level, host::level_code(1.0), 10);  // within a pixel's worth of codes
  const QString volts =
      QString::number(host::level_volts(static_cast<std::uint32_t>(level)), 'f', 2);
  EXPECT_TRUE(plot->title().contains("rising edge at " + volts + " V"))
      << plot->title().toStdString();
  EXPECT_TRUE(level_box->property("displayText").toString().startsWith(volts.left(3)));
  EXPECT_TRUE(r.sink.texts.empty());
  // Let go: the device gets the level, with the other settings as they were.
  QTest::mouseRelease(&r.window, Qt::LeftButton, {}, to.toPoint());
  QTest::qWait(20);
  ASSERT_EQ(r.sink.texts.size(), 1u);
  EXPECT_EQ(r.sink.texts[0], "a,s,r," + std::to_string(level) + "*100000,10000a;");
  r.sink.texts.clear();
  r.click(r.find("Button", "Apply"));
  EXPECT_EQ(r.sink.texts,
            std::vector<std::string>{"a,s,r," + std::to_string(level) + "*100000,10000a;"});
}

TEST(ScopeWindow, ZoomPanAndFitOnBothAxes) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.click(r.find("Button", "Apply"));
  receive_sines(r);
  PlotItem* plot = plot_of(r);
  ASSERT_TRUE(plot);
  auto geometry = [&] {
    return host::plot_geometry(QRectF(0, 0, plot->width(), plot->height()), plot->view());
  };
  const auto whole = geometry();
  const QPointF middle = plot->mapToScene(whole.data_area.center());
  auto wheel = [&](Qt::KeyboardModifiers modifiers, int steps) {
    QWheelEvent e(plot->mapFromScene(middle), middle, {}, QPoint(0, 120 * steps), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &e);
  };
  wheel(Qt::NoModifier, 4);  // time, in
  auto g = geometry();
  EXPECT_NEAR(g.t1 - g.t0, (whole.t1 - whole.t0) * std::pow(0.8, 4), 1e-9);
  EXPECT_EQ(g.v1 - g.v0, whole.v1 - whole.v0);
  EXPECT_LT(g.t_div, whole.t_div);
  wheel(Qt::ShiftModifier, 1);  // volts, in
  g = geometry();
  EXPECT_NEAR(g.v1 - g.v0, (whole.v1 - whole.v0) * 0.8, 1e-9);
  // A middle-button drag to the right and up moves the view left and down.
  const auto before = geometry();
  QTest::mousePress(&r.window, Qt::MiddleButton, {}, middle.toPoint());
  QTest::mouseMove(&r.window, (middle + QPointF(100, -50)).toPoint());
  QTest::mouseRelease(&r.window, Qt::MiddleButton, {}, (middle + QPointF(100, -50)).toPoint());
  g = geometry();
  EXPECT_LT(g.t0, before.t0);
  EXPECT_LT(g.v0, before.v0);
  EXPECT_NEAR(g.t1 - g.t0, before.t1 - before.t0, 1e-9);
  // Fit: the whole capture across, the signal's own span (0.65 V to 2.65 V)
  // with a margin up and down.
  r.click(find_named(r.window.contentItem(), "fit"));
  g = geometry();
  EXPECT_EQ(g.t0, whole.t0);
  EXPECT_EQ(g.t1, whole.t1);
  EXPECT_NEAR(g.v0, 0.65 - 0.08 * 2, 0.01);
  EXPECT_NEAR(g.v1, 2.65 + 0.08 * 2, 0.01);
}

TEST(ScopeWindow, SpectrumAndXyViewsOfTheChannels) {
  Rendered r;
  PlotItem* plot = plot_of_two_sines(r);
  ASSERT_TRUE(plot) << r.host.errors().toStdString();
  r.click(find_named(r.window.contentItem(), "view-spectrum"));
  EXPECT_EQ(plot->mode(), "spectrum");
  for (int channel : {1, 2}) {
    plot->set_spectrum_channel(channel);
    const auto& s = plot->spectrum();
    ASSERT_TRUE(s.peak) << channel;
    EXPECT_NEAR(s.frequency(*s.peak), channel * 1000.0, s.bin_hz) << channel;
    const double amplitude = channel == 1 ? 1.0 : 0.5;
    EXPECT_NEAR(s.dbv[*s.peak], 20 * std::log10(amplitude / std::sqrt(2.0)), 1.5) << channel;
  }
  plot->set_spectrum_window("flat top");
  EXPECT_NEAR(plot->spectrum().dbv[*plot->spectrum().peak], 20 * std::log10(0.5 / std::sqrt(2.0)),
              0.1);
  r.click(find_named(r.window.contentItem(), "view-xy"));
  EXPECT_EQ(plot->mode(), "xy");
  EXPECT_EQ(plot->title(), "XY CH1, CH2");
  // The figure is drawn in CH2's colour across the plot.
  QImage picture = r.window.grabWindow();
  const QRectF area = plot->mapRectToScene(QRectF(0, 0, plot->width(), plot->height()));
  int hits = 0;
  for (int y = int(area.top()); y < int(area.bottom()); y += 2)
    for (int x = int(area.left()); x < int(area.right()); x += 2)
      hits += picture.pixelColor(x, y) == host::channel_color(2);
  EXPECT_GT(hits, 100);
}

TEST(ScopeWindow, PersistenceKeepsTheEarlierCapturesOfTheSameAxes) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.click(r.find("Button", "Apply"));
  PlotItem* plot = plot_of(r);
  ASSERT_TRUE(plot);
  r.click(find_named(r.window.contentItem(), "persistence"));
  EXPECT_TRUE(plot->persistence());
  for (std::size_t k = 0; k < PlotItem::kPersistence + 3; ++k) receive_sines(r);
  EXPECT_EQ(plot->view().persistence.size(), PlotItem::kPersistence);
  // Captures of other channels lie on other axes: the earlier ones go.
  r.click(r.find("Check", "CH2"));
  r.click(r.find("Button", "Apply"));
  receive_sines(r);
  EXPECT_TRUE(plot->view().persistence.empty());
  receive_sines(r);
  EXPECT_EQ(plot->view().persistence.size(), 1u);
  r.click(find_named(r.window.contentItem(), "persistence"));
  EXPECT_TRUE(plot->view().persistence.empty());
}

TEST(ScopeWindow, EachChannelsLineShowsTheMeasurementsChosenForIt) {
  Rendered r;
  PlotItem* plot = plot_of_two_sines(r);
  ASSERT_TRUE(plot) << r.host.errors().toStdString();
  plot->setMeasured(1, host::kMeasurePeriod, true);
  plot->setMeasured(2, host::kMeasureRms, false);
  for (unsigned m : {host::kMeasureVpp, host::kMeasureMean, host::kMeasureRms,
                     host::kMeasureFrequency, host::kMeasureDuty})
    plot->setMeasured(2, static_cast<int>(m), m == host::kMeasureFrequency);
  const auto view = plot->view();
  ASSERT_EQ(view.measurements.size(), 2u);
  const QString ch1 = host::measurement_line(view.measurements[0], view.shown_measures[1]);
  const QString ch2 = host::measurement_line(view.measurements[1], view.shown_measures[2]);
  EXPECT_TRUE(ch1.contains("Vpp 1.99") && ch1.contains("period 1 ms") &&
              ch1.contains("frequency 1 kHz") && ch1.contains("RMS"))
      << ch1.toStdString();
  EXPECT_EQ(ch2, "CH2   frequency 2 kHz");
  // A channel with nothing chosen has no line.
  plot->setMeasured(2, host::kMeasureFrequency, false);
  EXPECT_EQ(plot->view().shown_measures[2], 0u);
}

// The text a readout shows now, by its objectName part ("value",
// "derived", "statistics").
QString readout_text(Rendered& r, const QString& label, const char* part) {
  QQuickItem* readout = r.find("Readout", label);
  if (!readout) return "(no readout '" + label + "')";
  QQuickItem* item = find_named(readout, part);
  return item ? item->property("text").toString() : QString("(no %1)").arg(part);
}

TEST(Instruments, TheVoltmeterShowsItsReadingsStatisticsAndTrendAndExportsIt) {
  Rendered r;
  test::ScratchFolder dir;
  r.session.set_export_path([&](const QString& stem, const QString& ext) {
    return QString::fromStdString(dir.file((stem + "." + ext).toStdString()));
  });
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.tab(1);
  EXPECT_EQ(readout_text(r, "CH1", "value"), "-");
  r.click(r.find("Button", "Start"));
  r.session.receive(host::decode("$$P-auto,1.20,2.50,0.00;$$P-auto,1.30,2.40,0.00;"));
  QTest::qWait(30);
  EXPECT_EQ(readout_text(r, "CH1", "value"), "1.30 V");
  EXPECT_EQ(readout_text(r, "CH2", "value"), "2.40 V");
  EXPECT_EQ(readout_text(r, "CH1", "statistics"),
            QString::fromUtf8("min 1.200 V · max 1.300 V · mean 1.250 V · 2 readings"));
  // The trend holds both, and exports them under the CLI's column names.
  r.click(find_named(r.window.contentItem(), "exportTrend"));
  const std::string csv = test::read_file(dir.file("trend.csv"));
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "time_s,ch1_V,ch2_V,ch3_V");
  EXPECT_NE(csv.find(",1.2,2.5,0\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1.3,2.4,0\n"), std::string::npos) << csv;
  // Start again: statistics since the start.
  r.click(r.find("Button", "Start"));
  QTest::qWait(20);
  EXPECT_EQ(readout_text(r, "CH1", "statistics"), "");
}

TEST(Instruments, TheMeterShowsFrequencyAndPulseWidthInUnitsWithPeriodDutyAndStatistics) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.tab(2);
  // 1 kHz at 25 %: a pulse width of 16,000 ticks of the 64 MHz timer clock.
  r.session.receive(host::decode(test::ScriptedDevice::report(0, 0, 0, 1000, 16000) +
                                 test::ScriptedDevice::report(0, 0, 0, 1000, 16001)));
  QTest::qWait(30);
  EXPECT_EQ(readout_text(r, "Frequency", "value"), "1 kHz");
  EXPECT_EQ(readout_text(r, "Frequency", "derived"), "period 1 ms");
  EXPECT_EQ(readout_text(r, "Pulse width", "value"), QString::fromUtf8("250.02 µs"));
  EXPECT_EQ(readout_text(r, "Pulse width", "derived"), "duty 25.00 %");
  EXPECT_EQ(readout_text(r, "Pulse width", "statistics"),
            QString::fromUtf8("min 250 µs · max 250.016 µs · mean 250.008 µs · 2 readings"));
  // Nothing measured: no count in the statistics, and words instead of 0.
  r.session.receive(host::decode(test::ScriptedDevice::report(0, 0, 0, 0, 0)));
  QTest::qWait(30);
  EXPECT_EQ(readout_text(r, "Frequency", "value"), "no signal");
  EXPECT_EQ(readout_text(r, "Pulse width", "value"), "not measured");
  EXPECT_TRUE(readout_text(r, "Frequency", "statistics").endsWith("2 readings"));
  // Right after TIM2 becomes the meter, a 0 is a period not yet ended.
  r.key_on(r.find("Choice", "TIM2 works as"), "QQuickComboBox", Qt::Key_Down);  // m,1;
  r.session.receive(host::decode(test::ScriptedDevice::report(0, 0, 0, 0, 0)));
  QTest::qWait(30);
  EXPECT_EQ(readout_text(r, "Frequency", "value"), "waiting for a whole period");
  EXPECT_EQ(readout_text(r, "Frequency", "statistics"), "");  // reset by the start
}

TEST(Instruments, AGeneratorShowsWhatItProducesAndItsPresetsFillItIn) {
  Rendered r;
  ASSERT_TRUE(r.load(read_bytes(G0LAB_UI_DOCUMENT))) << r.host.errors().toStdString();
  r.tab(3);
  auto produces = [&](int nth) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->objectName() == "produces" && i->isVisible()) found.push_back(i);
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(r.window.contentItem());
    return nth < static_cast<int>(found.size())
               ? found[static_cast<std::size_t>(nth)]->property("text").toString()
               : QString("(none)");
  };
  EXPECT_TRUE(produces(0).startsWith("produces 1 kHz at 50.000 % duty"))
      << produces(0).toStdString();
  EXPECT_TRUE(produces(0).contains("CCR1 32000")) << produces(0).toStdString();
  // The fastest output: two ticks a period, one of them high.
  r.type_into(r.find("Number", "Frequency (Hz)", 0), "32000000");
  EXPECT_TRUE(produces(0).startsWith("produces 32 MHz at 50.000 % duty"))
      << produces(0).toStdString();
  EXPECT_TRUE(produces(0).contains("ARR 1 · CCR1 1")) << produces(0).toStdString();
  // A preset fills the number in; Set sends it.
  std::vector<QQuickItem*> presets;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
    if (i->inherits("QQuickButton") && i->property("text").toString() == "25 %" && i->isVisible())
      presets.push_back(i);
    for (QQuickItem* c : i->childItems()) walk(c);
  };
  walk(r.window.contentItem());
  ASSERT_EQ(presets.size(), 2u);
  r.click(presets[1]);
  EXPECT_TRUE(produces(1).startsWith("produces 1 kHz at 25.000 % duty"))
      << produces(1).toStdString();
  r.sink.texts.clear();
  r.click(r.find("Button", "Set", 1));
  EXPECT_EQ(r.sink.texts, std::vector<std::string>{"p,q,1000*25;"});
}

TEST(RunStateIndicator, SaysWhatTheScopeDoesAndWhyRunCannotAct) {
  using S = RunState::State;
  host::ScopeSettings edge;
  edge.trigger = host::TriggerMode::Rising;
  host::ScopeSettings single = edge;
  single.single = true;
  host::ScopeSettings automatic;
  const double overdue = RunState::expected_capture_s(edge) + 0.1;
  struct Case {
    const char* what;
    std::function<void(RunState&)> events;
    S state;
    bool run_can_act;
  };
  const std::vector<Case> cases = {
      {"not connected", [](RunState&) {}, S::NotConnected, false},
      {"free-running", [&](RunState& s) { s.settings_sent(automatic, 0); }, S::Running, false},
      {"an edge whose captures come",
       [&](RunState& s) {
         s.settings_sent(edge, 0);
         s.capture_arrived(overdue - 0.05);
       },
       S::Running, false},
      {"an edge that does not come", [&](RunState& s) { s.settings_sent(edge, 0); },
       S::WaitingForTrigger, false},
      {"single, armed", [&](RunState& s) { s.settings_sent(single, 0); }, S::SingleArmed, true},
      {"single, taken",
       [&](RunState& s) {
         s.settings_sent(single, 0);
         s.capture_arrived(0.5);
       },
       S::Stopped, true},
      {"single, re-armed",
       [&](RunState& s) {
         s.settings_sent(single, 0);
         s.capture_arrived(0.5);
         s.rearm_sent(0.6);
       },
       S::SingleArmed, true},
      {"stopped",
       [&](RunState& s) {
         s.settings_sent(automatic, 0);
         s.frozen(true);
       },
       S::Stopped, true},
      {"the voltmeter",
       [&](RunState& s) {
         s.settings_sent(automatic, 0);
         s.voltmeter(true);
       },
       S::Voltmeter, true},
  };
  for (const Case& c : cases) {
    RunState s;
    if (c.state != S::NotConnected) s.connected(true, 0);
    c.events(s);
    EXPECT_EQ(s.state(overdue), c.state) << c.what;
    EXPECT_EQ(!s.why_run_cannot_act(true).has_value(), c.run_can_act) << c.what;
  }
  RunState connected;
  connected.connected(true, 0);
  EXPECT_NE(connected.why_run_cannot_act(false).value_or("").find("Apply"), std::string::npos);
  EXPECT_STREQ(RunState::name(S::WaitingForTrigger), "waiting for trigger");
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
  EXPECT_EQ(session.readout("$$V measured_frequency", 0), "1 kHz");
  EXPECT_EQ(session.readout("$$V va", 0), "1.6500 V");
  EXPECT_EQ(session.readout("$$V name7", 0), "?");  // no source a readout may name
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
  // The simulated instrument the window starts, and settings of this run
  // alone (in-process and in the programs it starts), never the user's.
  qputenv("G0LAB_SIM", G0LAB_SIM_PROGRAM);
  char config[] = "/tmp/g0lab-gui-test.XXXXXX";
  if (!::mkdtemp(config)) return 1;
  qputenv("XDG_CONFIG_HOME", config);
  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName("g0lab");
  QCoreApplication::setApplicationName("g0lab-gui");
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::filesystem::remove_all(config);
  return code;
}
