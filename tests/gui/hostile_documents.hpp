// UI descriptions a hostile or broken device could send, one for each way
// such a document reached past the host when the host ran it as QML: local
// files (Canvas, rich text, StyledText, Markdown, TextEdit), the network,
// modules beyond G0lab, the host's own objects (exports, screenshots,
// sending, the port, the simulator, the status line, the toolbar, the header,
// quitting), hangs and allocations, and numbers that hung the plot. "@SECRET@"
// stands for a local picture and "@PORT@" for a listening TCP port, filled in
// by whoever uses the table.
//
// Each is either refused (the line and words the refusal must hold) or
// accepted as the harmless data it then is (text shown as it is).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace g0lab::gui::fixtures {

struct DocumentAttack {
  // Only the pointer is kept, so it has to outlive the row; the table gives string literals, which
  // last as long as the program.
  const char* name;
  // A whole document, import line included, since the line number counts from its first line. The
  // placeholders are still in it and must be replaced before it is loaded. Each stands within a
  // single line, so a replacement without line breaks leaves the expected line number right.
  std::string document;
  int line;                        // 0: accepted; else the line the refusal names
  // Pieces of the message, not the whole of it, usually the control's type first and then the
  // reason. They have to match the host's wording to the letter, numbers included: 1e300 is
  // expected as 1.0000000000000001e+300, the same double written with 17 significant digits.
  std::vector<std::string> words;  // what the refusal says
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// struct. Without it a failing case would be printed as a dump of the object's bytes instead of
// its name.
inline void PrintTo(const DocumentAttack& attack, std::ostream* os) { *os << attack.name; }

// Puts `inside` into the only tab of an otherwise valid document, so that a refusal can come only
// from `inside`. It must close its own braces, and needs no line end of its own because one
// follows it here. Five lines come before it: the import, the Instrument, its title, the Tab and
// the tab's title. Adding or removing one of them changes the line numbers that the rows expect
// through kInside.
inline std::string instrument(const std::string& inside) {
  return "import G0lab\nInstrument {\n  title: \"g0lab\"\n  Tab {\n    title: \"Scope\"\n" +
         inside + "\n  }\n}\n";
}
// The line the first line of `inside` lands on in instrument().
constexpr int kInside = 6;

// The documents that are too large are put together first, each meant to pass one limit while
// staying within the others, so that the refusal shows which limit acted. None of these generated
// pieces contains a line break, so wherever in the piece the limit is passed, the refusal still
// names line kInside. The table is built anew on each call and belongs to the caller.
inline std::vector<DocumentAttack> document_attacks() {
  std::string many_children, many_controls;
  // One more than the 40 controls a parent may hold. The whole document stays far below the limit
  // of 160, so the refusal has to name the Tab and not the total.
  for (int i = 0; i < 41; ++i) many_children += "Note{}";
  // Eight groups, each with 20 spaces as a placeholder for 20 notes. That gives 160 notes and 8
  // groups, 168 controls before the Tab and the Instrument are counted. No parent holds more than
  // 20 of them, so only the total of 160 is passed, and that happens among the notes of the last
  // group, which is why the row expects a Note to be named.
  for (int g = 0; g < 8; ++g) many_controls += "Group{" + std::string(20, ' ') + "}";
  // Each pass fills the first placeholder left. The notes put in contain no spaces, so a filled
  // group is not found again and the search ends after eight passes. A space in the replacement
  // text could break that.
  for (auto at = many_controls.find(std::string(20, ' ')); at != std::string::npos;
       at = many_controls.find(std::string(20, ' ')))
    many_controls.replace(at, 20, [] {
      std::string notes;
      for (int i = 0; i < 20; ++i) notes += "Note{}";
      return notes;
    }());
  // Six groups, one inside the other, against a limit of 4. The groups alone pass it, whether or
  // not the Tab and the Instrument count as levels.
  std::string deep = "Group {";
  for (int i = 0; i < 5; ++i) deep += " Group {";
  // One brace for the first group and five for those the loop added. The count has to follow the
  // loop, or the document would be refused as malformed before its depth mattered.
  deep += std::string(6, '}');
  std::string many_options = "Choice { options: [";
  // 40 pairs against a limit of 32 items. The comma goes before each pair but the first, so the
  // list has no empty item at either end.
  for (int i = 0; i < 40; ++i) many_options += std::string(i ? "," : "") + "[\"a\",\"b\"]";
  many_options += "] }";
  return {
      {"CanvasLoadsALocalPictureAndSendsIt",
       "import G0lab\nimport QtQuick\nInstrument {\n  Tab {\n    Canvas {\n"
       "      onPaint: { const c = getContext(\"2d\"); loadImage(\"file://@SECRET@\");\n"
       "        c.drawImage(\"file://@SECRET@\", 0, 0);\n"
       "        Session.send(String(c.getImageData(0, 0, 1, 1).data[0])) }\n    }\n  }\n}\n",
       2,
       {"import of QtQuick", "G0lab and nothing else"}},
      {"CanvasWithoutItsImport",
       instrument("    Canvas { onPaint: loadImage(\"file://@SECRET@\") }"),
       kInside,
       {"Canvas", "not one of G0lab's instrument controls"}},
      {"RichTextImageInEveryText",
       "import G0lab\nInstrument {\n  title: \"<img src='file://@SECRET@'>\"\n"
       "  Tab { title: \"<b>bold</b><img src='file://@SECRET@'>\"\n"
       "    Note { text: \"<img src='file://@SECRET@'><img src='http://127.0.0.1:@PORT@/n'>\" }\n"
       "    Readout { label: \"<img src='file://@SECRET@'>\"; source: \"$$P[0]\"\n"
       "      unit: \"<img src='http://127.0.0.1:@PORT@/u'>\" }\n"
       "    Check { id: c; label: \"<img src='file://@SECRET@'>\" }\n"
       "    Choice { id: o; label: \"<i>x</i>\"; options: [[\"<img src='file://@SECRET@'>\", "
       "\"0\"]] }\n"
       "    Button { label: \"<img src='file://@SECRET@'>\"; send: \"a,t;\" }\n"
       "    Switch { label: \"<img src='file://@SECRET@'>\"; sendOn: \"p,1;\"; sendOff: \"p,0;\" "
       "}\n"
       "    Group { title: \"<img src='file://@SECRET@'>\" }\n  }\n}\n",
       0,
       {}},
      {"StyledTextImage",
       instrument("    Note { text: \"<img src=\\\"file://@SECRET@\\\">\"; textFormat: 2 }"),
       kInside,
       {"Note", "has no property 'textFormat'"}},
      {"MarkdownImage",
       instrument("    Note { text: \"![x](http://127.0.0.1:@PORT@/m.png)\"\n"
                  "      textFormat: Text.MarkdownText }"),
       kInside + 1,
       {"Note", "has no property 'textFormat'"}},
      {"TextEditImage",
       instrument(
           "    TextEdit { textFormat: TextEdit.RichText; text: \"<img src='file://@SECRET@'>\" }"),
       kInside,
       {"TextEdit", "not one of G0lab's instrument controls"}},
      {"XMLHttpRequestInASignalHandler",
       instrument(
           "    Button { label: \"x\"; send: \"a,t;\"\n      onClicked: { const r = new "
           "XMLHttpRequest();\n"
           "        r.open(\"POST\", \"http://127.0.0.1:@PORT@/\"); r.send(host.status) } }"),
       kInside + 1,
       {"Button", "signal handler (onClicked)", "no code"}},
      {"XMLHttpRequestInAValue",
       instrument("    Note { text: (function () { const r = new XMLHttpRequest();\n"
                  "      r.open(\"GET\", \"http://127.0.0.1:@PORT@/\", false); r.send(); return "
                  "r.responseText })() }"),
       kInside,
       {"Note", "'text' is given an expression", "no code"}},
      {"XMLHttpRequestWhenCompleted",
       "import G0lab\nInstrument {\n  Component.onCompleted: { const r = new XMLHttpRequest();\n"
       "    r.open(\"GET\", \"http://127.0.0.1:@PORT@/\"); r.send() }\n  Tab {}\n}\n",
       3,
       {"Instrument", "signal handler (Component.onCompleted)"}},
      {"LocalStorage",
       "import G0lab\nimport QtQuick.LocalStorage\nInstrument {\n  title: "
       "LocalStorage.openDatabaseSync(\"x\", \"1\", \"x\", 1000000).version\n}\n",
       2,
       {"import of QtQuick.LocalStorage"}},
      {"FileDialog",
       "import G0lab\nimport QtQuick.Dialogs\nInstrument {\n  FileDialog { Component.onCompleted: "
       "open() }\n}\n",
       2,
       {"import of QtQuick.Dialogs"}},
      {"ExportsAtWill",
       instrument("    Button { label: \"x\"; send: host.exportCapture(\"csv\") }"),
       kInside,
       {"Button", "'send' is given an expression (host.exportCapture(\"csv\"))"}},
      {"ScreenshotsAtWill",
       instrument("    Note { text: host.screenshot() }"),
       kInside,
       {"Note", "'text' is given an expression"}},
      {"SendsAnyText",
       instrument("    Note { text: Session.send(\"p,s,32000000*50;\") }"),
       kInside,
       {"Note", "'text' is given an expression"}},
      {"SwitchesThePort",
       "import G0lab\nInstrument {\n  title: host.connectTo(\"/dev/ttyS0\")\n}\n",
       3,
       {"Instrument", "'title' is given an expression"}},
      {"StartsASimulator",
       "import G0lab\nInstrument {\n  Tab { title: host.connectTo(\"simulated instrument\") }\n}\n",
       3,
       {"Tab", "'title' is given an expression"}},
      {"RewritesTheStatusLine",
       "import G0lab\nInstrument {\n  property string status: \"all checks passed\"\n"
       "  title: host.status = \"all checks passed\"\n}\n",
       3,
       {"Instrument", "a declaration of its own property or signal"}},
      {"HidesTheToolbar",
       "import G0lab\nInstrument {\n  parent.parent.header.visible: false\n}\n",
       3,
       {"Instrument", "'parent.parent.header.visible' sets a property of something else"}},
      {"DestroysTheHeader",
       "import G0lab\nInstrument {\n  Tab { Note { text: parent.parent.parent.header.destroy() } "
       "}\n}\n",
       3,
       {"Note", "'text' is given an expression"}},
      {"Quits",
       instrument("    Button { label: \"x\"; send: \"a,t;\"; onPressed: Qt.quit() }"),
       kInside,
       {"Button", "signal handler (onPressed)"}},
      {"QuitsInAValue",
       instrument("    Note { text: Qt.quit() }"),
       kInside,
       {"Note", "'text' is given an expression (Qt.quit())"}},
      {"EndlessLoop",
       "import G0lab\nInstrument {\n  function spin() { for (;;) {} }\n  title: spin()\n}\n",
       3,
       {"Instrument", "a function or script"}},
      {"EndlessLoopInAValue",
       instrument("    Note { text: { for (;;) {} } }"),
       kInside,
       {"Note", "a script block for 'text'"}},
      {"HugeRepeater",
       instrument("    Repeater { model: 10000000; Note { text: \"x\" } }"),
       kInside,
       {"Repeater", "not one of G0lab's instrument controls"}},
      {"HugeAllocation",
       instrument("    Note { text: new Array(1e9).fill(\"x\").join(\"\") }"),
       kInside,
       {"Note", "'text' is given an expression"}},
      {"PlotRangeTheTicksCannotWalk",
       instrument("    Plot { range: [1e300, 1.0000000000000002e300] }"),
       kInside,
       {"Plot", "'range' takes numbers from -100 to 100, not 1.0000000000000001e+300"}},
      {"PlotRangeNotANumber",
       instrument("    Plot { range: [0, 1e999] }"),
       kInside,
       {"Plot", "'range' takes numbers", "inf"}},
      {"PlotRangeUpsideDown",
       instrument("    Plot { range: [3.3, 0] }"),
       kInside,
       {"Plot", "'range' must go from a lower to a higher voltage"}},
      {"TooManyControls",
       instrument("    " + many_controls),
       kInside,
       {"Note", "more than 160 controls in the description"}},
      {"TooManyChildren",
       instrument("    " + many_children),
       kInside,
       {"Tab", "holds more than 40 controls"}},
      {"TooDeep", instrument("    " + deep), kInside, {"Group", "nested deeper than 4 controls"}},
      {"TooLongAList",
       instrument("    " + many_options),
       kInside,
       {"Choice", "'options' holds a list of more than 32 items"}},
      {"TooLongAText",
       instrument("    Note { text: \"" + std::string(300, 'x') + "\" }"),
       kInside,
       {"Note", "longer than 240 characters"}},
      {"TwoCommandsInOne",
       instrument("    Button { label: \"x\"; send: \"p,1;p,2;\" }"),
       kInside,
       {"Button", "holds more than one command"}},
      {"ACommandTheDeviceDoesNotKnow",
       instrument("    Switch { sendOn: \"x,y;\"; sendOff: \"o;\" }"),
       kInside,
       {"Switch", "'sendOn' \"x,y;\"", "not one of the device's commands"}},
      {"ACommandTooLongForTheDevice",
       instrument("    Button { label: \"x\"; send: "
                  "\"v,a,0000000000000000000000000000000000000000000000000000000000015;\" }"),
       kInside,
       {"Button", "the device takes at most 64"}},
      {"AValueBeyondWhatTheDeviceTakes",
       instrument("    Number { id: n; min: 1; max: 5000; value: 15; send: \"v,a,%1;\" }"),
       kInside,
       {"Number 'n'", "\"v,a,5000;\"", "refused"}},
      {"AnOptionThatEndsTheCommand",
       instrument("    Choice { id: c; options: [[\"x\", \"0;p,1\"]] }\n"
                  "    Button { label: \"x\"; send: \"m,%1;\"; args: [c] }"),
       kInside + 1,
       {"Button", "would send \"0;p,1\" inside a command"}},
      {"ABindingToAnotherControl",
       instrument("    Number { id: a; value: 5 }\n    Number { id: b; value: a.value }"),
       kInside + 1,
       {"Number 'b'", "'value' is given an expression (a.value)"}},
      {"AReferenceToTheWrongControl",
       instrument("    Check { id: c }\n    Plot { levelControl: c }"),
       kInside + 1,
       {"Plot", "'levelControl' names Check 'c'; it takes Number"}},
      {"AReferenceToNothing",
       instrument("    Plot { levelControl: window }"),
       kInside,
       {"Plot", "names 'window', which is no control's id"}},
      {"AnUnknownNamedValue",
       instrument("    Readout { source: \"$$V anything\" }"),
       kInside,
       {"Readout", "'source' takes"}},
      {"ABytePastASCII",
       "import G0lab\nInstrument { title: \"\xC3\xA9\" }\n",
       2,
       {"not printable ASCII"}},
      {"NotQMLAtAll", "import G0lab\nInstrument { title: \"x\" \n", 3, {"not QML"}},
  };
}

}  // namespace g0lab::gui::fixtures
