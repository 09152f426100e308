// The subcommands of g0lab. Each one registers its options on the command
// line and runs against the shared context; main() wires them together.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "host/cli/context.hpp"

namespace g0lab::cli {

// Registers a subcommand; the returned function runs it after parsing.
using Runner = std::function<int(Context&)>;

Runner add_ui_command(CLI::App& app);
Runner add_capture_command(CLI::App& app);
Runner add_log_command(CLI::App& app);
Runner add_meter_command(CLI::App& app);
Runner add_gen_command(CLI::App& app);
Runner add_send_command(CLI::App& app);
Runner add_watch_command(CLI::App& app);
Runner add_check_command(CLI::App& app);

}  // namespace g0lab::cli
