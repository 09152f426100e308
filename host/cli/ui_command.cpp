// g0lab ui: the UI description the device stores, checked and saved.
#include <cstdio>
#include <fstream>
#include <memory>

#include "host/cli/subcommands.hpp"
#include "host/lib/output_path.hpp"
#include "host/lib/ui_description.hpp"

namespace g0lab::cli {

Runner add_ui_command(CLI::App& app) {
  auto save = std::make_shared<std::string>();
  app.add_option("--save", *save,
                 "write the document (without its framing) to FILE; default: standard output");
  return [save](Context& c) {
    if (!save->empty())
      if (const auto problem = host::output_path_problem(*save)) throw RunError(*problem);
    auto& instrument = c.device();
    c.progress().update("asking for the UI description ...");
    instrument.send(host::ui_request_command());
    c.progress().clear();
    std::optional<host::UiDescription> ui;
    for (const auto& m : instrument.receive(0))
      if (m.kind == host::Message::Kind::UiDescription) ui = host::parse_ui_description(m.raw);
    if (!ui) throw RunError("the device's answer held no UI description");
    if (!ui->error.empty()) throw RunError("the UI description is badly framed: " + ui->error);
    const std::string summary = "UI description: " + std::to_string(ui->framed_size) +
                                " bytes (\"$$Q\", " + std::to_string(ui->document.size()) +
                                " bytes of document, " + std::to_string(ui->padding) +
                                " of padding, the final zero byte)";
    if (save->empty()) {
      std::fwrite(ui->document.data(), 1, ui->document.size(), stdout);
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", summary.c_str());
      return 0;
    }
    std::ofstream out(*save, std::ios::binary | std::ios::trunc);
    out.write(ui->document.data(), static_cast<std::streamsize>(ui->document.size()));
    out.close();
    if (!out) throw RunError("cannot write '" + *save + "'");
    c.say(summary + "\nsaved the document to " + *save);
    return 0;
  };
}

}  // namespace g0lab::cli
