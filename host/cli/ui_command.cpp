// g0lab ui: the UI description the device stores, checked and saved.
#include <cstdio>
#include <fstream>
#include <memory>

#include "host/cli/subcommands.hpp"
#include "host/lib/output_path.hpp"
#include "host/lib/terminal_text.hpp"
#include "host/lib/ui_description.hpp"

namespace g0lab::cli {

Runner add_ui_command(CLI::App& app) {
  auto save = std::make_shared<std::string>();
  app.add_option("--save", *save,
                 "write the document (without its framing) to FILE; default: standard output");
  return [save](Context& c) {
    // The path is checked before the device is asked for anything, so a bad one fails at once. An
    // empty `save` means standard output.
    if (!save->empty())
      if (const auto problem = host::output_path_problem(*save)) throw RunError(*problem);
    auto& instrument = c.device();
    c.progress().update("asking for the UI description ...");
    instrument.send(host::ui_request_command());
    c.progress().clear();
    std::optional<host::UiDescription> ui;
    // A wait of 0 takes only what is already there once the send has returned. Other kinds of
    // message in the batch are skipped, and if several descriptions are present the last one wins.
    for (const auto& m : instrument.receive(0))
      if (m.kind == host::Message::Kind::UiDescription) ui = host::parse_ui_description(m.raw);
    if (!ui) throw RunError("the device's answer held no UI description");
    // A description can arrive and still be badly framed, so this is tested apart from having
    // none; past this point the document and its sizes can be used.
    if (!ui->error.empty()) throw RunError(host::badly_framed(*ui));
    const std::string summary = "UI description: " + std::to_string(ui->framed_size) +
                                " bytes (\"$$Q\", " + std::to_string(ui->document.size()) +
                                " bytes of document, " + std::to_string(ui->padding) +
                                " of padding, the final zero byte)";
    // Only the document goes to standard output. The summary, the count of escaped bytes and the
    // stream report go to standard error, so a redirected output holds nothing else.
    if (save->empty()) {
      // Standard output may well be a terminal, or reach one through a pipe:
      // the device's control bytes are shown there, never obeyed. --save
      // writes the document as it came.
      const auto shown = host::for_terminal(ui->document);
      std::fwrite(shown.text.data(), 1, shown.text.size(), stdout);
      std::fflush(stdout);
      if (shown.escaped > 0)
        std::fprintf(stderr,
                     "%zu control bytes of the document are shown as \\xNN; --save FILE writes "
                     "them as sent\n",
                     shown.escaped);
      std::fprintf(stderr, "%s\n", summary.c_str());
      if (const auto report = c.stream_report(); !report.empty())
        std::fprintf(stderr, "g0lab ui: %s\n", report.c_str());
      return 0;
    }
    // Binary mode keeps line ends as the device sent them, and trunc replaces an existing file.
    std::ofstream out(*save, std::ios::binary | std::ios::trunc);
    out.write(ui->document.data(), static_cast<std::streamsize>(ui->document.size()));
    // Closing flushes the buffer, so a write that fails only at that point, such as on a full
    // disk, still shows in the test of `out` below.
    out.close();
    if (!out) throw RunError("cannot write '" + *save + "'");
    c.say(summary + "\nsaved the document to " + *save);
    return 0;
  };
}

}  // namespace g0lab::cli
