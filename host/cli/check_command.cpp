// g0lab check: the bring-up check of a new board, wired with three jumpers,
// as a table of what was expected, what was measured, pass or fail and the
// likeliest cause of each failure.
#include "host/cli/subcommands.hpp"
#include "host/lib/bring_up_verdict.hpp"

namespace g0lab::cli {

Runner add_check_command(CLI::App& app) {
  app.footer("Wire the board as the README's table says, plus three jumpers:\n" +
             host::bring_up_wiring() +
             "With --sim the simulated instrument is wired so. The check sets the generators, "
             "the meter and the scope as it goes; it ends with the device quiet, TIM2 as "
             "generator 1 and both outputs off. Exit code 0 when every item passes, 1 otherwise.");
  return [](Context& ctx) {
    auto& instrument = ctx.instrument();
    const auto seen = host::run_bring_up_check(instrument, [&ctx](const std::string& step) {
      ctx.progress().update("checking " + step + " ...");
    });
    ctx.progress().clear();
    if (ctx.interrupted()) throw RunError("interrupted");
    const auto lines = host::bring_up_verdict(seen);
    const std::string board = ctx.options().sim ? std::string("the simulated instrument")
                                                : "the board at " + instrument.path();
    ctx.say("bring-up check of " + board + ", wired with\n" + host::bring_up_wiring());
    std::string table = host::bring_up_table(lines);
    table.pop_back();
    ctx.say(table);
    for (const auto& line : lines)
      if (!line.pass) return 1;
    return 0;
  };
}

}  // namespace g0lab::cli
